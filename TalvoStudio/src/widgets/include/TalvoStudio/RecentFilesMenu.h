#pragma once

#include <QMenu>
#include <QStringList>

namespace TalvoQt {

// The "&Recent Files" menu: at most nine paths, newest first, each entry "&<n> <path>".
class RecentFilesMenu : public QMenu {
    Q_OBJECT

public:
    static constexpr int maximumFiles = 9;

    explicit RecentFilesMenu(QWidget* parent = nullptr);

    // Puts the path in front; an equal entry moves, the oldest drops out beyond nine.
    void addFile(const QString& path);
    // The first nine paths, in their order.
    void setFiles(const QStringList& paths);
    QStringList files() const { return list; }

Q_SIGNALS:
    void fileSelected(const QString& path);

private:
    void rebuild();
    void handleTriggered(QAction* action);

    QStringList list;
};

} // namespace TalvoQt
