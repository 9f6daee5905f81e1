// The parts the address-book windows share: the icon and logo, drops of
// list rows on buttons, and the external editor. The windows themselves
// are in addresswindow.cpp (the address form and Find), groupwindow.cpp,
// autotextwindow.cpp, coverwindow.cpp and importwindow.cpp; the shared
// steps are defined in windows.cpp. Only those files include this header.
#pragma once

#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <string>

#include "framework/core/ini.h"
#include "framework/gui/listcontrol.h"
#include "framework/gui/window.h"

namespace mvn::client::bookwin {

using framework::Window;

// The window icon and the logo picture named in [Default] Icon and Logo.
void ShowIconAndLogo(Window& w, const framework::IniFile& ini, QRect logoRect);

// Lets a button take rows dragged from a list of its window: the drop is
// delivered as the window's drop event on the button.
class ButtonDropTarget : public QObject {
 public:
  ButtonDropTarget(Window& window, int button)
      : QObject(window.ControlWidget(button)), m_window(window), m_button(button) {
    window.ControlWidget(button)->setAcceptDrops(true);
    window.ControlWidget(button)->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove && event->type() != QEvent::Drop)
      return false;
    auto* drop = static_cast<QDropEvent*>(event);
    int source = 0, row = 0;
    if (!Parse(drop->mimeData(), &source, &row)) {
      event->ignore();
      return true;
    }
    drop->acceptProposedAction();
    if (event->type() == QEvent::Drop) m_window.DeliverDrop(source, row, m_button, 0);
    return true;
  }

 private:
  bool Parse(const QMimeData* data, int* source, int* row) const {
    if (!data || !data->hasFormat(framework::RowMimeType)) return false;
    QStringList parts = QString::fromUtf8(data->data(framework::RowMimeType)).split(' ');
    if (parts.size() != 3 || parts[0].toULongLong() != reinterpret_cast<quintptr>(m_window.Widget())) return false;
    *source = parts[1].toInt();
    *row = parts[2].toInt();
    return *row > 0;
  }
  Window& m_window;
  int m_button;
};

// Runs editor with path as its one argument and waits for it to end; the
// window takes no input meanwhile.
void RunEditor(Window& w, const std::string& editor, const std::string& path);

}  // namespace mvn::client::bookwin
