/*
 * Shows log events as table rows of time, severity and message, and copies selected cells to the
 * clipboard as tab-separated text. A new row schedules one delayed scroll if the view was at the
 * bottom, and events that arrive before it fires share it. The copy key comes in either from the
 * table through the event filter or through the widget's own key handler, and both lead to the
 * same copy routine.
 */
#include <TalvoStudio/LogWidget.h>

#include "ui_LogWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QScrollBar>
#include <QTimer>

#include <set>

namespace TalvoQt {

LogWidgetItem::LogWidgetItem(const QString& text) : QTableWidgetItem(text)
{
    // Only the edit flag is cleared, so log entries cannot be changed but can still be selected
    // for copying.
    setFlags(flags() & ~Qt::ItemIsEditable);
}

LogWidget::LogWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::LogWidget>())
{
    ui->setupUi(this);
    ui->tableWidget->setColumnWidth(0, 200);
    ui->tableWidget->setColumnWidth(1, 100);
    ui->tableWidget->setColumnWidth(2, 250);
    ui->tableWidget->horizontalHeader()->setStretchLastSection(true);
    ui->tableWidget->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The table would answer the copy key itself, with the current cell only, so its key events
    // have to be caught before it sees them.
    ui->tableWidget->installEventFilter(this);
}

LogWidget::~LogWidget() = default;

void LogWidget::addToLog(const TalvoQt::LogEvent& event)
{
    const QString type = QString::fromStdString(Talvo::Log::toString(event.severity()));
    // This is the time at which the row is added, so an event that waited in a queue shows the
    // later time.
    const QString time = QDateTime::currentDateTime().toString(Qt::TextDate);

    QMutexLocker lock(&mutex);
    QTableWidget* table = ui->tableWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    const QScrollBar* bar = table->verticalScrollBar();
    // A user who has scrolled up to read older entries is not pulled back down.
    const bool atBottom = bar->value() == bar->maximum();
    table->setItem(row, 0, new LogWidgetItem(time));
    table->setItem(row, 1, new LogWidgetItem(type));
    table->setItem(row, 2, new LogWidgetItem(event.message()));
    if (atBottom && !scrollPending) {
        scrollPending = true;
        // Passing `this` as the context drops the call if the widget is destroyed before the timer
        // fires.
        QTimer::singleShot(5, this, &LogWidget::scrollToBottom);
    }
}

void LogWidget::scrollToBottom()
{
    // Cleared even when the widget is hidden; otherwise no later event could schedule a scroll.
    scrollPending = false;
    if (isVisible())
        ui->tableWidget->scrollToBottom();
}

void LogWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelectionToClipboard();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool LogWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tableWidget && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelectionToClipboard();
        event->accept();
        // Returning true keeps the event from the table, whose own copy would replace the text
        // just put on the clipboard.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LogWidget::copySelectionToClipboard()
{
    const QModelIndexList selected = ui->tableWidget->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // The set yields each column once and in ascending order, so headings appear only for columns
    // with a selected cell.
    std::set<int> columns;
    for (const QModelIndex& index : selected)
        columns.insert(index.column());

    QString text;
    const QAbstractItemModel* model = ui->tableWidget->model();
    bool first = true;
    for (int column : columns) {
        if (!first)
            text += '\t';
        text += model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        first = false;
    }
    text += '\n';

    const int firstColumn = *columns.begin();
    int row = selected.front().row();
    int column = firstColumn;
    for (const QModelIndex& index : selected) {
        if (index.row() != row) {
            text += '\n';
            row = index.row();
            column = firstColumn;
        }
        // `column` is how far the current line has got, and each column moved to the right adds
        // one tab. A line whose first selected cell is one column right of `firstColumn` therefore
        // starts with one tab.
        if (index.column() != column) {
            if (index.column() > column)
                text += QString(index.column() - column, '\t');
            column = index.column();
        }
        text += index.data(Qt::DisplayRole).toString();
    }
    text += '\n';
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

} // namespace TalvoQt
