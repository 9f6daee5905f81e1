// The steps the address-book windows share (see windows_private.h).
#include <QIcon>
#include <QPixmap>

#include "client/addressbook/windows_private.h"
#include "framework/core/services.h"
#include "framework/core/strings.h"
#include "framework/gui/jpeg.h"

namespace mvn::client::bookwin {

using framework::Clip;

void ShowIconAndLogo(Window& w, const framework::IniFile& ini, QRect logoRect) {
  std::string icon = Clip(ini.Fetch("Default", "Icon"));
  if (!icon.empty()) {
    framework::ImageControl decoder;
    if (decoder.SetFile(icon)) w.Widget()->setWindowIcon(QIcon(QPixmap::fromImage(decoder.Picture())));
  }
  std::string logo = Clip(ini.Fetch("Default", "Logo"));
  if (logo.empty() || logoRect.isNull()) return;
  auto* image = new framework::ImageControl();
  w.Add(framework::ControlType::Image, "?Image1", image, logoRect);
  image->SetFile(logo);
}

void RunEditor(Window& w, const std::string& editor, const std::string& path) {
  if (Clip(editor).empty() || Clip(path).empty()) return;
  std::string line = Clip(editor) + " \"" + Clip(path) + "\"";
  w.Widget()->setEnabled(false);
  framework::Run(line, true);
  w.Widget()->setEnabled(true);
}

}  // namespace mvn::client::bookwin
