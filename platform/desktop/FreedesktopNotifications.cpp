/*
 * Posts notifications over D-Bus, fitting the body to what the server can display. The first post
 * made before the capabilities are known is queued and triggers one query; its answer, or its
 * failure, releases the queue in order, and later posts go straight to send(). serverAvailable()
 * can also supply the capabilities. An unset capabilities_ means not yet known, while an empty
 * list means known to have none.
 */
#include "FreedesktopNotifications.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <string_view>

#include "PavluneConstants.h"

namespace pavlune {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMs = 5000;

QDBusMessage method(const QString& name) { return QDBusMessage::createMethodCall(service, objectPath, interface, name); }

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QString FreedesktopNotifications::escapedBody(const QString& body) {
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        // One pass over the input, so the '&' of an inserted entity is not escaped again: "a < b"
        // becomes "a &lt; b", and a literal "&lt;" becomes "&amp;lt;".
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QCoro::Task<bool> FreedesktopNotifications::serverAvailable() {
    if (!bus_.isConnected()) co_return false;
    const QDBusPendingReply<QStringList> reply = co_await bus_.asyncCall(method(QStringLiteral("GetCapabilities")), callTimeoutMs);
    if (reply.isError()) co_return false;
    // Fills the list only when none is stored; a failed query leaves it unset, so a later notify()
    // still asks for itself.
    if (!capabilities_) capabilities_ = reply.value();
    co_return true;
}

void FreedesktopNotifications::notify(const QString& title, const QString& body) {
    if (!bus_.isConnected()) return;
    if (capabilities_) {
        send(title, body);
        return;
    }
    waiting_.emplace_back(title, body);
    fetchCapabilities();
}

void FreedesktopNotifications::fetchCapabilities() {
    // Three posts before the answer cause one query and three sends.
    if (asking_) return;
    asking_ = true;
    // Watcher and connection both belong to this object, so destroying it drops the pending answer
    // instead of running the callback on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(method(QStringLiteral("GetCapabilities")), callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QStringList> reply = *finished;
        // No answer: take the server for one without markup; the posts still go out.
        capabilities_ = reply.isError() ? QStringList{} : reply.value();
        while (!waiting_.empty()) {
            auto [title, body] = std::move(waiting_.front());
            waiting_.pop_front();
            send(title, body);
        }
    });
}

void FreedesktopNotifications::send(const QString& title, const QString& body) {
    const bool markup = capabilities_ && capabilities_->contains(QStringLiteral("body-markup"));
    QDBusMessage call = method(QStringLiteral("Notify"));
    // The argument types form the D-Bus signature: 0u has to be unsigned and -1 signed, or the
    // call would not match Notify. The -1 leaves the expiry time to the server.
    call << QString::fromUtf8(PavluneConstants::productName.data(), static_cast<qsizetype>(PavluneConstants::productName.size()))
         << 0u << QString() << title << (markup ? escapedBody(body) : body) << QStringList() << QVariantMap() << -1;
    bus_.asyncCall(call, callTimeoutMs);
}

}  // namespace pavlune
