#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace pavlune {

// One running application per user. The first launch takes a lock it holds for its life and
// listens in a private folder; a later launch hands its URLs to that one, in order, waits until
// they were received and then ends. Both ends accept only a peer of their own user. URLs are never
// logged or put in a failure text: a sign-in callback carries a token.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        primary,     // this launch serves; urlsReceived brings the URLs of later launches
        handedOver,  // the running one has the URLs; this launch ends
        unavailable, // the folder is unsafe or the running one did not answer: see failure()
    };

    // $XDG_RUNTIME_DIR/Pavlune; empty when that is unset or not absolute.
    static std::filesystem::path defaultFolder();

    explicit SingleInstance(std::filesystem::path folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock when no launch holds it, and says whether this launch holds it now. Uses
    // nothing of Qt's, so a launch can learn before the application object exists whether it will
    // serve; claim() then only listens. False also when the folder is unsafe (claim() says why).
    bool takeLock();
    // Called once, before the event loop runs, after the application object exists; a later
    // launch blocks here for at most `patience`.
    Outcome claim(const QStringList& urls, std::chrono::milliseconds patience = std::chrono::seconds(10));
    const std::string& failure() const noexcept { return failure_; }

    // Limits on what a later launch may send.
    static constexpr quint32 maxURLs = 256;
    static constexpr quint32 maxURLBytes = 64 * 1024;

signals:
    // The URLs of one later launch, in its order; empty when it was started without any.
    void urlsReceived(const QStringList& urls);

private:
    Outcome refuse(std::string why);
    bool openFolder();
    bool listen();
    Outcome handOver(const QStringList& urls, std::chrono::milliseconds patience);
    void accept();
    void readFrom(QLocalSocket* socket);

    std::filesystem::path folder_;
    int folderFd_ = -1;
    int lockFd_ = -1;
    bool lockTried_ = false;
    QLocalServer* server_ = nullptr;
    std::string failure_;
};

// The uid at the other end of a connected local socket; -1 when it cannot be read.
long long peerUid(int socketFd);

}  // namespace pavlune
