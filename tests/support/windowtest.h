// Helpers of the client's window tests: screenshots into the build's
// test-output folder, clicks and typing by a control's use name, and the
// waits of qtwait.h. Header only, like qtwait.h.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/support/qtwait.h"

namespace windowtest {

// Rewrites every text of a language file ("<n>=<field>,<text>") through
// translate, as a translator edits the file; other lines and the line ends
// stay as they are. false when the file cannot be read.
inline bool RewriteLanguageTexts(const std::filesystem::path& path,
                                 const std::function<std::string(const std::string&)>& translate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), {}), out;
  in.close();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.find('=') < comma)
      line = line.substr(0, comma + 1) + translate(line.substr(comma + 1));
    out += line + (cr ? "\r" : "") + "\n";
    at = end + 1;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
  return true;
}

// <build>/test-output/<folder>/
inline std::string OutputDirectory(const std::string& folder) {
  const char* root = std::getenv("MVN_TEST_BINARY_DIR");
  std::filesystem::path dir = std::filesystem::path(root && *root ? root : ".") / "test-output" / folder;
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline bool Screenshot(QWidget* widget, const std::string& folder, const std::string& name) {
  return widget->grab().save(QString::fromStdString(OutputDirectory(folder) + "/" + name));
}

using mvntest::VisibleTopLevel;
using mvntest::When;

inline void Click(QWidget* window, const char* useName) {
  auto* b = window->findChild<QAbstractButton*>(useName);
  if (b) b->click();
}

inline void Type(QWidget* window, const char* useName, const QString& text) {
  auto* e = window->findChild<QLineEdit*>(useName);
  if (e) e->setText(text);
}

}  // namespace windowtest
