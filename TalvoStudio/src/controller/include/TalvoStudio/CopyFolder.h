#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace Talvo {

// The private folder that holds the copy of a checked file (owner's rights alone, a name of its
// own that is never one of the single-instance lock's folders): in the temporary folder, or under
// the user's cache folder where the temporary one lacks the room. It goes with the object; while
// a CopiesRemovedOnTermination lives, also on SIGTERM, SIGINT or SIGHUP. Each folder holds an
// flock on a file in it while its program runs, so that a later start removes the folders of a
// program that was killed and no others.
class CopyFolder {
public:
    // Makes the folder for `files` copies of `shown`, a file of `bytes` bytes (the copy, and the
    // rewrite beside it when 2), in the first of places() that has room(bytes, files) free.
    // RuntimeException "Cannot copy <shown> for its check: ..." naming each place with the room
    // it has, or why the folder cannot be made there.
    CopyFolder(const std::string& shown, std::int64_t bytes, int files = 1);
    ~CopyFolder();
    CopyFolder(const CopyFolder&) = delete;
    CopyFolder& operator=(const CopyFolder&) = delete;

    const QString& path() const { return folder; }
    QString filePath(const QString& name) const { return folder + QLatin1Char('/') + name; }

    // The room `files` copies of a file of `bytes` bytes need free in its folder.
    static std::int64_t room(std::int64_t bytes, int files = 1);
    // Where copy folders are made, in this order: the temporary folder (TMPDIR), then the
    // program's folder under the user's cache folder (XDG_CACHE_HOME).
    static QStringList places();
    // Removes the copy folders in places() that a program of this user left when it was killed:
    // the user's own real folders (no link followed) whose lock no running program holds.
    static void removeLeftOver();

private:
    QString folder;
    int descriptor = -1;
    int lock = -1;
    int slot = -1;
};

// While it lives, SIGTERM, SIGINT and SIGHUP first remove every copy folder, then take the action
// they had before it (the crash handler's, which logs and ends the process, or the default one).
// The program makes one once its logging is set up; its end puts those actions back.
class CopiesRemovedOnTermination {
public:
    CopiesRemovedOnTermination();
    ~CopiesRemovedOnTermination();
    CopiesRemovedOnTermination(const CopiesRemovedOnTermination&) = delete;
    CopiesRemovedOnTermination& operator=(const CopiesRemovedOnTermination&) = delete;

private:
    bool installed[3] = {};
};

} // namespace Talvo
