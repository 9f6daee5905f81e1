#include "framework/gui/listcontrol.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>

namespace mvn::framework {

namespace {
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
std::string RightClip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
}  // namespace

// ---------------------------------------------------------------------------
// QueueModel

QueueModel::QueueModel(Queue* queue, std::vector<Column> columns, std::string markField, QObject* parent)
    : QAbstractTableModel(parent), m_queue(queue), m_columns(std::move(columns)), m_mark(std::move(markField)) {
  m_rows = m_queue ? m_queue->Records() : 0;
}

int QueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int QueueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

std::string QueueModel::CellText(int row, int column) const {
  if (!m_queue || row < 0 || row >= m_queue->Records() || column < 0 || column >= static_cast<int>(m_columns.size()))
    return std::string();
  return RightClip(m_queue->Entry(row + 1).Get(m_columns[static_cast<size_t>(column)].field));
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (role == Qt::DisplayRole) return Q(CellText(index.row(), index.column()));
  if (role == Qt::ToolTipRole) {
    auto* list = qobject_cast<const ListControl*>(QObject::parent());
    if (list && list->IsCut(index.row(), index.column())) return Q(CellText(index.row(), index.column()));
  }
  return QVariant();
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < static_cast<int>(m_columns.size()))
    return Q(m_columns[static_cast<size_t>(section)].header);
  return QVariant();
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList QueueModel::mimeTypes() const { return {RowMimeType}; }

QMimeData* QueueModel::mimeData(const QModelIndexList& indexes) const {
  auto* list = qobject_cast<ListControl*>(parent());
  if (indexes.isEmpty() || !list) return nullptr;
  auto* data = new QMimeData();
  QString text = QString("%1 %2 %3")
                     .arg(reinterpret_cast<quintptr>(list->window()))
                     .arg(list->FieldNumber())
                     .arg(indexes.first().row() + 1);
  data->setData(RowMimeType, text.toUtf8());
  return data;
}

void QueueModel::Reload() {
  beginResetModel();
  m_rows = m_queue ? m_queue->Records() : 0;
  endResetModel();
}

bool QueueModel::Marked(int row) const {
  if (m_mark.empty() || !m_queue || row < 0 || row >= m_queue->Records()) return false;
  return m_queue->Entry(row + 1).GetLong(m_mark) != 0;
}

void QueueModel::SetMarked(int row, bool marked) {
  if (m_mark.empty() || !m_queue || row < 0 || row >= m_queue->Records()) return;
  // Through the queue's own Get and Put, so the buffer and pointer follow.
  m_queue->Get(row + 1);
  m_queue->Buffer().SetLong(m_mark, marked ? 1 : 0);
  m_queue->Put();
}

// ---------------------------------------------------------------------------
// ListControl

ListControl::ListControl(Window* window, Queue* queue, std::vector<Column> columns, std::string markField)
    : m_window(window) {
  m_model = new QueueModel(queue, std::move(columns), std::move(markField), this);
  setModel(m_model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(m_model->MarkField().empty() ? QAbstractItemView::SingleSelection
                                                 : QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab and Shift+Tab leave the list for the window's next or previous
  // control; the arrow keys move between rows.
  setTabKeyNavigation(false);
  // Rows often differ only at their ends (numbered names, file names, the
  // time after a date): a cut text keeps both ends.
  setTextElideMode(Qt::ElideMiddle);
  setWordWrap(false);  // a row is one line: a wrapped text would lose its end
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setStretchLastSection(true);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  const auto& cols = m_model->Columns();
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    if (cols[static_cast<size_t>(i)].width <= 0)
      hideColumn(i);
    else
      setColumnWidth(i, DialogUnits::XToPixels(cols[static_cast<size_t>(i)].width));
  }
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (m_window && m_field) m_window->Post(EventNewSelection, m_field);
  });
}

void ListControl::Reload() {
  int row = CurrentRow();
  m_model->Reload();
  if (row > 0 && row <= m_model->rowCount()) SetChoice(row);
  ShowMarks();
}

int ListControl::CurrentRow() const {
  QModelIndex current = currentIndex();
  return current.isValid() ? current.row() + 1 : 0;
}

int ListControl::Choice() const {
  int row = CurrentRow();
  if (m_model->MarkField().empty()) return row;
  // In a list with marks the chosen row is a highlighted one: the current
  // row when it is marked, else the first marked row.
  if (row > 0 && m_model->Marked(row - 1)) return row;
  for (int r = 0; r < m_model->rowCount(); ++r)
    if (m_model->Marked(r)) return r + 1;
  return 0;
}

void ListControl::SetChoice(int row) {
  if (row < 1 || row > m_model->rowCount()) return;
  // The current cell stays in a shown column: from a hidden one (a mark, a
  // row number) the arrow keys would not move.
  int column = currentIndex().isValid() ? currentIndex().column() : 0;
  if (isColumnHidden(column)) column = 0;
  while (column < m_model->columnCount() - 1 && isColumnHidden(column)) ++column;
  QModelIndex index = m_model->index(row - 1, column);
  if (m_model->MarkField().empty())
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  scrollTo(index);
}

void ListControl::ShowMarks() {
  if (m_model->MarkField().empty()) return;
  QItemSelection selection;
  for (int r = 0; r < m_model->rowCount(); ++r)
    if (m_model->Marked(r)) selection.select(m_model->index(r, 0), m_model->index(r, m_model->columnCount() - 1));
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

bool ListControl::TypeAhead(QChar c) {
  QString wanted = QString(c).toUpper();
  // A hidden column (a mark, an id) is no text a person types after: then
  // the first shown column is looked in.
  int column = m_typeAheadColumn;
  if (isColumnHidden(column)) {
    column = 0;
    while (column < m_model->columnCount() - 1 && isColumnHidden(column)) ++column;
  }
  for (int r = 0; r < m_model->rowCount(); ++r) {
    QString text = Q(m_model->CellText(r, column)).trimmed();
    if (text.startsWith(wanted, Qt::CaseInsensitive)) {
      // In a list with marks the row found is highlighted alone, as a click
      // on it does: what is highlighted is what the buttons act on.
      if (!m_model->MarkField().empty())
        ClickRow(r, false);
      else
        SetChoice(r + 1);
      return true;
    }
  }
  return false;
}

void ListControl::MarkRow(int row, bool toggle) {
  if (row < 0 || row >= m_model->rowCount() || m_model->MarkField().empty()) return;
  if (toggle) {
    m_model->SetMarked(row, !m_model->Marked(row));
  } else {
    for (int r = 0; r < m_model->rowCount(); ++r)
      if (m_model->Marked(r) != (r == row)) m_model->SetMarked(r, r == row);
  }
  ShowMarks();
}

void ListControl::ClickRow(int row, bool control) {
  if (row < 0 || row >= m_model->rowCount()) return;
  MarkRow(row, control);
  SetChoice(row + 1);
  if (m_window && m_field) m_window->Post(EventAccepted, m_field);
}

bool CellIsCut(const QTableView* view, int column, const QString& text) {
  if (!view || text.isEmpty() || view->isColumnHidden(column)) return false;
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  return view->fontMetrics().horizontalAdvance(text) > view->columnWidth(column) - 2 * margin;
}

bool ListControl::IsCut(int row, int column) const {
  if (column < 0 || column >= m_model->columnCount()) return false;
  return CellIsCut(this, column, Q(m_model->CellText(row, column)));
}

void ListControl::keyPressEvent(QKeyEvent* event) {
  const bool marks = !m_model->MarkField().empty();
  // The Menu key and Shift+F10 open the list's popup at the current row,
  // as a right click there does. (On X11 the platform itself turns the
  // Menu key into a popup request for the focused control.)
  if ((event->key() == Qt::Key_Menu && QGuiApplication::platformName() != "xcb") ||
      (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    QModelIndex index = currentIndex();
    QRect cell = index.isValid() ? visualRect(index) : QRect();
    QPoint at = cell.isValid() ? cell.center() : QPoint(viewport()->width() / 2, 0);
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at), event->modifiers());
    QCoreApplication::sendEvent(viewport(), &menu);
    return;
  }
  QString text = event->text();
  if (event->key() == Qt::Key_Space && marks &&
      !(event->modifiers() & (Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier))) {
    // Space and Control+Space mark or unmark the current row (the first
    // when none is current), so a person marks several rows by keyboard.
    int row = CurrentRow() > 0 ? CurrentRow() - 1 : 0;
    if (row < m_model->rowCount()) ClickRow(row, true);
    return;
  }
  if (text.size() == 1 && text[0].isLetterOrNumber() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    if (m_typeAheadKeys.isEmpty() || m_typeAheadKeys.contains(text[0].toUpper())) TypeAhead(text[0]);
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_window && m_field) {
    m_window->Post(EventAccepted, m_field);
    return;
  }
  const int before = CurrentRow();
  QTableView::keyPressEvent(event);
  // A row reached by the arrow, page, Home or End keys is highlighted
  // alone, as a click on it does; with Control held the keys move without
  // changing the marks (Control+Space then marks the row reached).
  const int after = CurrentRow();
  if (marks && after > 0 && after != before && !(event->modifiers() & Qt::ControlModifier)) ClickRow(after - 1, false);
  if (!marks) KeepCurrentHighlighted();
}

void ListControl::KeepCurrentHighlighted() {
  // A list of one highlighted row: the current row is always the one
  // highlighted (Control with the arrows or a click would otherwise move
  // the one without the other, or take the highlight away).
  int row = CurrentRow();
  if (row > 0 && !selectionModel()->isRowSelected(row - 1, QModelIndex())) SetChoice(row);
}

void ListControl::focusInEvent(QFocusEvent* event) {
  // Reached by Tab, a list puts its current row on the first row: in a
  // list of one highlighted row that row is highlighted too.
  QTableView::focusInEvent(event);
  if (m_model->MarkField().empty()) KeepCurrentHighlighted();
}

void ListControl::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  if (m_model->MarkField().empty()) KeepCurrentHighlighted();
}

void ListControl::mousePressEvent(QMouseEvent* event) {
  QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index.isValid() && !m_model->MarkField().empty()) {
    ClickRow(index.row(), event->modifiers() & Qt::ControlModifier);
    // Keeps the drag start of the base class.
    QAbstractItemView::SelectionMode mode = selectionMode();
    QTableView::mousePressEvent(event);
    setSelectionMode(mode);
    ShowMarks();
    return;
  }
  if (event->button() == Qt::RightButton && index.isValid() && !m_model->MarkField().empty() &&
      !m_model->Marked(index.row())) {
    // The popup of a row that is not highlighted acts on that row: it is
    // highlighted alone first.
    ClickRow(index.row(), false);
  }
  QTableView::mousePressEvent(event);
  if (m_model->MarkField().empty()) KeepCurrentHighlighted();
}

void ListControl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  if (m_window && m_field) m_window->Post(EventAccepted, m_field);
}

bool ListControl::AcceptsDrop(const QMimeData* data, int* source, int* row) const {
  if (!data || !data->hasFormat(RowMimeType)) return false;
  QStringList parts = QString::fromUtf8(data->data(RowMimeType)).split(' ');
  if (parts.size() != 3) return false;
  if (parts[0].toULongLong() != reinterpret_cast<quintptr>(window())) return false;
  *source = parts[1].toInt();
  *row = parts[2].toInt();
  return true;
}

void ListControl::dragEnterEvent(QDragEnterEvent* event) {
  int source, row;
  if (AcceptsDrop(event->mimeData(), &source, &row))
    event->acceptProposedAction();
  else
    event->ignore();
}

void ListControl::dragMoveEvent(QDragMoveEvent* event) {
  int source, row;
  if (AcceptsDrop(event->mimeData(), &source, &row))
    event->acceptProposedAction();
  else
    event->ignore();
}

void ListControl::dropEvent(QDropEvent* event) {
  int source, row;
  if (!AcceptsDrop(event->mimeData(), &source, &row)) {
    event->ignore();
    return;
  }
  QModelIndex index = indexAt(event->position().toPoint());
  int target = index.isValid() ? index.row() + 1 : 0;
  event->acceptProposedAction();
  if (m_window) m_window->DeliverDrop(source, row, m_field, target);
}

}  // namespace mvn::framework
