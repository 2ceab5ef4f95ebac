/*
 * Keeps recent paths in a list, rebuilds the numbered entries from it on each change, and reads a
 * chosen path back out of its entry's text.
 */
#include <TalvoStudio/RecentFilesMenu.h>

namespace TalvoQt {

RecentFilesMenu::RecentFilesMenu(QWidget* parent) : QMenu(parent)
{
    setTitle("&Recent Files");
    connect(this, &QMenu::triggered, this, &RecentFilesMenu::handleTriggered);
}

void RecentFilesMenu::addFile(const QString& path)
{
    if (!list.isEmpty()) {
        const int index = list.indexOf(path);
        if (index >= 0)
            list.removeAt(index);
    }
    // Checked after a duplicate is removed, so adding a listed path again to a full menu drops no
    // other path.
    if (list.size() >= maximumFiles)
        list.removeLast();
    list.prepend(path);
    rebuild();
}

void RecentFilesMenu::setFiles(const QStringList& paths)
{
    list.clear();
    for (const QString& path : paths) {
        if (list.size() >= maximumFiles)
            break;
        list.append(path);
    }
    rebuild();
}

void RecentFilesMenu::rebuild()
{
    clear();
    int n = 1;
    for (const QString& path : list)
        addAction(QString("&%1 ").arg(n++) + path);
}

void RecentFilesMenu::handleTriggered(QAction* action)
{
    // In "&1 /a b.png" the first space is at index 2, so mid(3) returns "/a b.png" with its own
    // space kept.
    const QString text = action->text();
    Q_EMIT fileSelected(text.mid(text.indexOf(' ') + 1));
}

} // namespace TalvoQt
