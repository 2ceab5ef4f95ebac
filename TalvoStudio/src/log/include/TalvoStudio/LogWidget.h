#pragma once

#include <TalvoStudio/LogEvent.h>

#include <QMutex>
#include <QTableWidgetItem>
#include <QWidget>

#include <memory>

namespace Ui {
class LogWidget;
}

namespace TalvoQt {

// A cell of the log table; cells cannot be edited.
class LogWidgetItem : public QTableWidgetItem {
public:
    explicit LogWidgetItem(const QString& text);
};

// The log window: one row (time, type, message) per event, following new rows while the view
// stands at the bottom; the standard Copy keys copy the selected cells as tab-separated text.
class LogWidget : public QWidget {
    Q_OBJECT

public:
    explicit LogWidget(QWidget* parent = nullptr);
    ~LogWidget() override;

public Q_SLOTS:
    // GUI thread only: connect the log handler's signal with a queued connection.
    void addToLog(const TalvoQt::LogEvent& event);
    void scrollToBottom();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The table takes the Copy keys for its current cell; the selection is copied instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void copySelectionToClipboard();

    std::unique_ptr<Ui::LogWidget> ui;
    QMutex mutex;
    // One scroll waits at a time, however many rows arrive before it runs.
    bool scrollPending = false;
};

} // namespace TalvoQt
