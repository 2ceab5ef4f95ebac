#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The user's home folder from the password database (never HOME); empty where it holds none.
QString passwordDatabaseHome();
// This machine's name in a home that other machines may share: a keyed hash of its machine id
// (/etc/machine-id), else its host name, as a folder name.
QString machineName();

// Where the lock's per-user folders are made; tests put them into a folder of their own.
struct SingleInstancePlaces {
    // Holds the runtime folder <runtimeBase>/<uid> that the login manager makes.
    QString runtimeBase = QStringLiteral("/run/user");
    // Holds <temporaryBase>/TalvoStudio-<uid>, which every start can make.
    QString temporaryBase = QStringLiteral("/tmp");
    // Holds <home>/.local/state/TalvoStudio/<machine>, which no other user can make first: a
    // folder for each machine, since machines that share the home over NFS share its locks too.
    QString home = passwordDatabaseHome();
    QString machine = machineName();
};

// One running program per user: an flock on a file in per-user folders, which the system
// releases when the holder ends in any way, kill -9 included. The folders follow from the user id
// and the password database alone, never from the environment: a start from su, ssh, cron or a
// desktop file sees other variables than one from the session, and must still meet the same lock.
// A folder must be the user's own (owned by the user, a real directory, closed to others): a
// folder someone else made could be used to let a second instance run or to keep the first from
// starting. Nothing listens beside the lock, so a later start cannot reach the running one.
class SingleInstance {
public:
    using Places = SingleInstancePlaces;

    // The folders that hold the lock: <runtimeBase>/<uid>/TalvoStudio when the runtime folder
    // is the user's own (a real directory owned by the user with mode 0700),
    // <home>/.local/state/TalvoStudio/<machine> when there is a home, and always
    // <temporaryBase>/TalvoStudio-<uid>. The lock is taken in each of them that can hold it. Two
    // starts meet in the home folder, the same for every start and one that no other user can
    // make first; where the home cannot be used, and where the runtime folder came or went
    // between them, in the temporary folder.
    static QStringList candidateFolders(const Places& places = Places());

    explicit SingleInstance(Places places = Places()) : places(std::move(places)) {}
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock, false when another instance holds it in any of
    // the folders. Throws RuntimeException, naming each folder and why it was refused, when no
    // folder can hold a lock: the rule is never dropped without a word.
    bool acquire();
    // The first folder holding the lock, once acquire ran; empty before.
    QString folder() const { return lockFolder; }
    // Every folder holding the lock.
    QStringList folders() const { return lockFolders; }

private:
    void release();

    Places places;
    std::vector<int> lockFiles;
    QString lockFolder;
    QStringList lockFolders;
};
