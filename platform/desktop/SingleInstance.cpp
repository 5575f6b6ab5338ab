#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace pavlune {
namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";
constexpr char receipt = 'R';
// A connection that has not said everything by then is dropped, so a stuck peer cannot hold it.
constexpr int connectionDeadlineMs = 10000;

QByteArray beWord(quint32 value) {
    QByteArray word(4, '\0');
    qToBigEndian(value, word.data());
    return word;
}

}  // namespace

long long peerUid(int socketFd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return credentials.uid;
}

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    return std::filesystem::path(runtime) / "Pavlune";
}

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

SingleInstance::Outcome SingleInstance::refuse(std::string why) {
    failure_ = std::move(why);
    return Outcome::unavailable;
}

bool SingleInstance::openFolder() {
    if (folder_.empty()) {
        failure_ = "no runtime folder (XDG_RUNTIME_DIR)";
        return false;
    }
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        failure_ = "cannot make " + folder_.string() + ": " + std::strerror(errno);
        return false;
    }
    // Not a link, ours, and closed to everyone else; otherwise another user could stand in.
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd_ < 0) {
        failure_ = folder_.string() + " is not a folder of its own: " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(folderFd_, &status) != 0 || !S_ISDIR(status.st_mode)) {
        failure_ = folder_.string() + " is not a folder";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        failure_ = folder_.string() + " belongs to another user";
        return false;
    }
    if ((status.st_mode & 077) != 0) {
        failure_ = folder_.string() + " is open to other users";
        return false;
    }
    return true;
}

bool SingleInstance::takeLock() {
    if (lockFd_ >= 0) return true;
    if (lockTried_) return false;
    lockTried_ = true;
    if (!openFolder()) return false;
    lockFd_ = ::openat(folderFd_, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        refuse(std::string("cannot open the instance lock: ") + std::strerror(errno));
        return false;
    }
    // The kernel drops the lock with the process, however it ends.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) refuse(std::string("cannot take the instance lock: ") + std::strerror(errno));
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
}

SingleInstance::Outcome SingleInstance::claim(const QStringList& urls, std::chrono::milliseconds patience) {
    if (takeLock()) return listen() ? Outcome::primary : Outcome::unavailable;
    if (!failure_.empty()) return Outcome::unavailable;
    return handOver(urls, patience);
}

bool SingleInstance::listen() {
    const QString path = QString::fromStdString((folder_ / socketName).string());
    // A socket left by an earlier primary that was killed; the lock says no one serves it.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        failure_ = "cannot listen: " + server_->errorString().toStdString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        if (peerUid(static_cast<int>(socket->socketDescriptor())) != static_cast<long long>(::geteuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(connectionDeadlineMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

// A launch says: the number of URLs, then each as its length and UTF-8 bytes, 32-bit big-endian
// words. It is answered with one receipt byte once the URLs were passed on. The bytes wait in the
// socket until what comes next has come whole, so each is read and decoded once, however many
// reads bring a hand-over of many megabytes; the socket is never peeked into, which would put
// back what it read in front of everything that waits.
void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->property("done").toBool()) return;
    auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    // The word kept as `name`, taken from the socket once its 4 bytes have come.
    const auto word = [socket](const char* name) -> std::optional<quint32> {
        if (!socket->property(name).isValid()) {
            if (socket->bytesAvailable() < 4) return std::nullopt;
            socket->setProperty(name, qFromBigEndian<quint32>(socket->read(4).constData()));
        }
        return socket->property(name).toUInt();
    };
    const std::optional<quint32> count = word("count");
    if (!count) return;
    if (*count > maxURLs) return drop();
    QStringList urls = socket->property("urls").toStringList();
    while (static_cast<quint32>(urls.size()) < *count) {
        const std::optional<quint32> length = word("length");
        if (!length) break;
        if (*length > maxURLBytes) return drop();
        if (socket->bytesAvailable() < static_cast<qint64>(*length)) break;
        urls.append(QString::fromUtf8(socket->read(*length)));
        socket->setProperty("length", QVariant());
    }
    if (static_cast<quint32>(urls.size()) < *count) {
        socket->setProperty("urls", urls);
        return;
    }
    if (socket->bytesAvailable() > 0) return drop();
    socket->setProperty("done", true);
    socket->setProperty("urls", QVariant());
    emit urlsReceived(urls);
    socket->write(&receipt, 1);
    socket->flush();
    socket->disconnectFromServer();
}

SingleInstance::Outcome SingleInstance::handOver(const QStringList& urls, std::chrono::milliseconds patience) {
    if (static_cast<quint32>(urls.size()) > maxURLs) return refuse("too many URLs for one launch");
    // Room for the longest the URLs can be in UTF-8 at once: a message of many megabytes grown
    // step by step would be copied again at every step. What is not written is never touched.
    qsizetype most = 4;
    for (const QString& url : urls) most += 4 + 3 * url.size();
    QByteArray message;
    message.reserve(most);
    message += beWord(static_cast<quint32>(urls.size()));
    for (const QString& url : urls) {
        const QByteArray bytes = url.toUtf8();
        if (static_cast<quint32>(bytes.size()) > maxURLBytes) return refuse("a URL is too long");
        message += beWord(static_cast<quint32>(bytes.size()));
        message += bytes;
    }
    const QString path = QString::fromStdString((folder_ / socketName).string());
    const QDeadlineTimer deadline(patience);
    QLocalSocket socket;
    // The primary may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) break;
        if (deadline.hasExpired()) return refuse("the running instance does not answer");
        QDeadlineTimer pause(50);
        while (!pause.hasExpired()) ::usleep(10000);
    }
    if (peerUid(static_cast<int>(socket.socketDescriptor())) != static_cast<long long>(::geteuid())) {
        return refuse("the instance socket belongs to another user");
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            return refuse("the running instance does not answer");
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            return refuse("the running instance did not confirm");
        }
    }
    char answer = 0;
    if (socket.read(&answer, 1) != 1 || answer != receipt) return refuse("the running instance did not confirm");
    return Outcome::handedOver;
}

}  // namespace pavlune
