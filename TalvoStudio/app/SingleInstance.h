#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One running program per user: an flock on a file in a per-user folder (mode 0700), which the
// system releases when the holder ends in any way, kill -9 included. The holder listens on a
// local socket beside the lock, over which a later start hands over its file to open.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The per-user folder: $XDG_RUNTIME_DIR/TalvoStudio, else <temporary folder>/TalvoStudio-<uid>.
    static QString folder();

    SingleInstance();
    ~SingleInstance() override;

    // True when this process now holds the lock.
    bool acquire();
    // Sends the message to the holder; false when none answers.
    static bool handOver(const QString& message);
    // Listens for hand-overs; each message (possibly empty) goes to the handler on the GUI thread.
    void listen(std::function<void(const QString&)> handler);

private:
    int lockFile = -1;
    QLocalServer* server = nullptr;
    std::function<void(const QString&)> received;
};
