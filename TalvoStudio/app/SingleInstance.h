#pragma once

#include <QString>

// One running program per user: an flock on a file in a per-user folder, which the system
// releases when the holder ends in any way, kill -9 included. The folder must be the user's own
// (owned by the user, a real directory, closed to others): a folder someone else made could be
// used to let a second instance run or to keep the first from starting. Nothing listens beside
// the lock, so a later start cannot reach the running one.
class SingleInstance {
public:
    // The folders tried in turn: $XDG_RUNTIME_DIR/TalvoStudio when the runtime folder is there,
    // then <home>/.cache/TalvoStudio.
    static QStringList candidateFolders();

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock, false when another instance holds it. Throws
    // RuntimeException, naming each folder and why it was refused, when no folder can hold a
    // lock: the rule is never dropped without a word.
    bool acquire();
    // The folder of the lock, once acquire ran; empty before.
    QString folder() const { return lockFolder; }

private:
    int lockFile = -1;
    QString lockFolder;
};
