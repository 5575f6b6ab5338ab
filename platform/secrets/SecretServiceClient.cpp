#include "SecretServiceClient.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace pavlune {
namespace {

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes makeAttributes(const std::string& service, const std::string& account) {
    // The table borrows the strings; they outlive every call that uses it.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

// Errors that mean nobody answered, as opposed to a Secret Service that refused.
bool meansUnavailable(const GError* error) {
    if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR || error->domain == G_SPAWN_EXIT_ERROR)
        return true;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

}  // namespace

struct SecretServiceClient::Prompts {
    std::atomic<bool> ended{false};
    std::mutex lock;
    int waiting = 0;  // calls waiting on a prompt they opened
    std::function<void(bool)> observer;

    void callWaits(bool waits) {
        std::lock_guard guard(lock);
        const bool before = waiting > 0;
        waiting += waits ? 1 : -1;
        if ((waiting > 0) != before && observer) observer(waiting > 0);
    }
};

namespace {

using Prompts = SecretServiceClient::Prompts;

class BoundedCall;

// Every bounded call in progress in this process, and the call this thread drives now.
// libsecret asks the service for a prompt on the thread that drives the call (our service type
// below sees it), and waits for the prompt's "Completed" signal, which the bus filter sees.
std::mutex callsLock;
std::set<BoundedCall*>& calls() {
    static std::set<BoundedCall*> set;
    return set;
}
thread_local BoundedCall* currentCall = nullptr;

// One asynchronous libsecret call driven to completion on a private main context, cancelled
// when the bound passes, unless the call has opened a prompt by then. The context is this
// thread's default only for the call's duration, so the caller's own event loop (Qt's or none)
// is neither run nor disturbed.
class BoundedCall {
public:
    // `prompts`, when given, is the client's: whether prompts are to be dismissed as soon as
    // they open, and who is told that the call waits on one.
    explicit BoundedCall(std::chrono::milliseconds bound, std::shared_ptr<Prompts> prompts = nullptr)
        : context_(g_main_context_new()), cancellable_(g_cancellable_new()), prompts_(std::move(prompts)),
          outer_(currentCall) {
        g_main_context_push_thread_default(context_);
        const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(bound.count(), 1, G_MAXUINT));
        timer_ = g_timeout_source_new(ms);
        g_source_set_callback(timer_, &BoundedCall::expire, this, nullptr);
        g_source_attach(timer_, context_);
        {
            std::lock_guard guard(callsLock);
            calls().insert(this);
        }
        currentCall = this;
    }

    ~BoundedCall() {
        currentCall = outer_;
        {
            std::lock_guard guard(callsLock);
            calls().erase(this);
        }
        g_source_destroy(timer_);
        g_source_unref(timer_);
        // Let whatever the call left queued on this context run before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (result_) g_object_unref(result_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
        if (prompted_ && prompts_) prompts_->callWaits(false);
    }

    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    static void done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Runs the context until the call has finished (successfully, failed or cancelled).
    GAsyncResult* wait() {
        while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
        return result_;
    }

    // On the call's own thread: the call is about to show the prompt at `path`.
    void promptOpened(const char* path) {
        {
            std::lock_guard guard(callsLock);
            if (prompted_) {
                promptPath_ = path != nullptr ? path : "";
                return;  // a second prompt of the same call: it waits already
            }
            prompted_ = true;
            promptPath_ = path != nullptr ? path : "";
        }
        if (prompts_) {
            prompts_->callWaits(true);
            if (prompts_->ended) cancelSoon();
        }
    }
    // From the bus's thread, under callsLock: the prompt at `path` completed.
    void promptCompleted(std::string_view path, bool dismissed) {
        if (prompted_ && path == promptPath_ && dismissed) dismissed_ = true;
    }
    // Under callsLock: dismisses this call's prompt when it waits on one for that client.
    void endPrompt(const Prompts* prompts) {
        if (prompts == prompts_.get() && prompted_) cancelSoon();
    }

    // A prompt was opened and then dismissed, by the user or because the caller is going.
    bool turnedAway() const { return dismissed_ || (prompted_ && prompts_ && prompts_->ended); }

    // The failure a finished call reports; the bound's cancellation counts as no answer, a
    // prompt turned away as a refusal. Takes ownership of `error`.
    SecretServiceFailure failure(GError* error) const {
        SecretServiceFailure failure;
        failure.code = error->code;
        if (expired_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            failure.unavailable = true;
            failure.message = "no answer from the Secret Service in time";
        } else if (turnedAway()) {
            failure.message = "the keyring stayed locked";
        } else {
            failure.unavailable = meansUnavailable(error);
            failure.message = error->message != nullptr ? error->message : "";
        }
        g_error_free(error);
        return failure;
    }

private:
    static gboolean expire(gpointer self) {
        auto* call = static_cast<BoundedCall*>(self);
        // The service answered with a prompt: from then on the user's time is not bounded.
        if (call->prompted_) return G_SOURCE_REMOVE;
        call->expired_ = true;
        g_cancellable_cancel(call->cancellable_);
        return G_SOURCE_REMOVE;
    }

    // Cancels the call on its own thread, where libsecret dismisses the prompt and ends the call.
    void cancelSoon() {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer cancellable) {
                g_cancellable_cancel(G_CANCELLABLE(cancellable));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(cancellable_), g_object_unref);
        g_source_attach(idle, context_);
        g_source_unref(idle);
    }

    GMainContext* context_;
    GCancellable* cancellable_;
    std::shared_ptr<Prompts> prompts_;
    BoundedCall* outer_;
    GSource* timer_ = nullptr;
    GAsyncResult* result_ = nullptr;
    bool expired_ = false;
    std::atomic<bool> prompted_{false};
    std::atomic<bool> dismissed_{false};
    std::string promptPath_;  // under callsLock
};

// The Secret Service as libsecret's default, but telling the call this thread drives when it
// asks for a prompt (libsecret does so on that thread, inside the call).
using PromptAsync = void (*)(SecretService*, SecretPrompt*, const GVariantType*, GCancellable*, GAsyncReadyCallback,
                             gpointer);
PromptAsync parentPromptAsync = nullptr;

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
    if (BoundedCall* call = currentCall) call->promptOpened(g_dbus_proxy_get_object_path(G_DBUS_PROXY(prompt)));
    parentPromptAsync(self, prompt, returnType, cancellable, callback, userData);
}

GType promptWatchingServiceType() {
    static const GType type = [] {
        GTypeQuery parent{};
        g_type_query(SECRET_TYPE_SERVICE, &parent);
        return g_type_register_static_simple(
            SECRET_TYPE_SERVICE, "PavluneSecretService", parent.class_size,
            [](gpointer klass, gpointer) {
                auto* serviceClass = static_cast<SecretServiceClass*>(klass);
                parentPromptAsync = serviceClass->prompt_async;  // the parent's, copied into ours
                serviceClass->prompt_async = &promptAsync;
            },
            parent.instance_size, nullptr, static_cast<GTypeFlags>(0));
    }();
    return type;
}

// Sees the prompts of the Secret Service complete: its "Completed" signals, each told to the
// call whose prompt it is.
GDBusMessage* watchPrompts(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Prompt") != 0) return message;
    if (g_strcmp0(g_dbus_message_get_member(message), "Completed") != 0) return message;
    GVariant* body = g_dbus_message_get_body(message);
    const char* path = g_dbus_message_get_path(message);
    if (body == nullptr || path == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(bv)"))) return message;
    gboolean dismissed = FALSE;
    g_variant_get_child(body, 0, "b", &dismissed);
    std::lock_guard guard(callsLock);
    for (BoundedCall* call : calls()) call->promptCompleted(path, dismissed != FALSE);
    return message;
}

// The session bus, as libsecret will use it, with the prompt filter on it, and the service
// object the calls go through (one for the process, as libsecret's default is).
std::optional<SecretServiceFailure> watchBus(std::chrono::milliseconds bound, const std::shared_ptr<Prompts>& prompts,
                                             SecretService** service) {
    static std::mutex lock;
    static GDBusConnection* watched = nullptr;  // a reference is kept, so no other bus takes its address
    static SecretService* opened = nullptr;
    GDBusConnection* bus = nullptr;
    {
        BoundedCall call(bound, prompts);
        g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), &BoundedCall::done, &call);
        GError* error = nullptr;
        bus = g_bus_get_finish(call.wait(), &error);
        if (error != nullptr) return call.failure(error);
    }
    std::lock_guard guard(lock);
    if (bus == watched) {
        g_object_unref(bus);
    } else {
        g_dbus_connection_add_filter(bus, &watchPrompts, nullptr, nullptr);
        if (watched != nullptr) g_object_unref(watched);
        watched = bus;
        // A service object of an earlier bus speaks to that bus.
        if (opened != nullptr) g_object_unref(opened);
        opened = nullptr;
    }
    if (opened == nullptr) {
        BoundedCall call(bound, prompts);
        secret_service_open(promptWatchingServiceType(), nullptr, SECRET_SERVICE_NONE, call.cancellable(),
                            &BoundedCall::done, &call);
        GError* error = nullptr;
        SecretService* made = secret_service_open_finish(call.wait(), &error);
        if (error != nullptr) return call.failure(error);
        opened = made;
    }
    *service = SECRET_SERVICE(g_object_ref(opened));
    return std::nullopt;
}

struct ServiceUnref {
    void operator()(SecretService* service) const {
        if (service != nullptr) g_object_unref(service);
    }
};
using Service = std::unique_ptr<SecretService, ServiceUnref>;

}  // namespace

SecretServiceClient::SecretServiceClient(std::string service, std::string account, std::chrono::milliseconds bound)
    : service_(std::move(service)), account_(std::move(account)), bound_(bound), prompts_(std::make_shared<Prompts>()) {}

SecretServiceClient::~SecretServiceClient() = default;

// The calls go through the Secret Service with no schema: the item carries exactly the two
// attributes (no "xdg:schema"), so items other tools write with the same attributes are the
// same item to us, and a save replaces them instead of adding a second one.

SecretLookup SecretServiceClient::lookup() const {
    SecretLookup lookup;
    SecretService* opened = nullptr;
    if ((lookup.failure = watchBus(bound_, prompts_, &opened))) return lookup;
    const Service service(opened);
    const Attributes attributes = makeAttributes(service_, account_);
    BoundedCall call(bound_, prompts_);
    secret_service_lookup(service.get(), nullptr, attributes.get(), call.cancellable(), &BoundedCall::done, &call);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_finish(service.get(), call.wait(), &error);
    if (error != nullptr) {
        lookup.failure = call.failure(error);
    } else if (value != nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        lookup.secret.emplace(bytes, length);
    } else if (call.turnedAway()) {
        // Only locked items matched and the unlock prompt was dismissed: not the same as none.
        lookup.failure = SecretServiceFailure{false, SECRET_ERROR_IS_LOCKED, "the keyring stayed locked"};
    }
    if (value != nullptr) secret_value_unref(value);
    return lookup;
}

std::optional<SecretServiceFailure> SecretServiceClient::store(std::string_view label, std::string_view secret) const {
    SecretService* opened = nullptr;
    if (auto failure = watchBus(bound_, prompts_, &opened)) return failure;
    const Service service(opened);
    const Attributes attributes = makeAttributes(service_, account_);
    const std::string labelText(label);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    BoundedCall call(bound_, prompts_);
    secret_service_store(service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, labelText.c_str(), value,
                         call.cancellable(), &BoundedCall::done, &call);
    secret_value_unref(value);
    GError* error = nullptr;
    const gboolean stored = secret_service_store_finish(service.get(), call.wait(), &error);
    if (error != nullptr) return call.failure(error);
    if (!stored) return SecretServiceFailure{false, 0, "the item was not stored"};
    return std::nullopt;
}

std::optional<SecretServiceFailure> SecretServiceClient::clear() const {
    SecretService* opened = nullptr;
    if (auto failure = watchBus(bound_, prompts_, &opened)) return failure;
    const Service service(opened);
    const Attributes attributes = makeAttributes(service_, account_);
    gboolean deleted = FALSE;
    {
        BoundedCall call(bound_, prompts_);
        secret_service_clear(service.get(), nullptr, attributes.get(), call.cancellable(), &BoundedCall::done, &call);
        GError* error = nullptr;
        deleted = secret_service_clear_finish(service.get(), call.wait(), &error);
        if (error != nullptr) return call.failure(error);
    }
    if (deleted) return std::nullopt;

    // Nothing deleted: either there was no item, or only locked ones the service would not
    // delete. Ask the service itself, locked items included and without prompting to unlock
    // (libsecret's own search would build item objects we do not need).
    GDBusConnection* bus = nullptr;
    {
        BoundedCall call(bound_);
        g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), &BoundedCall::done, &call);
        GError* error = nullptr;
        bus = g_bus_get_finish(call.wait(), &error);
        if (error != nullptr) return call.failure(error);
    }
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&query, "{ss}", "service", service_.c_str());
    g_variant_builder_add(&query, "{ss}", "account", account_.c_str());
    BoundedCall call(bound_);
    g_dbus_connection_call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &query),
                           G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call.cancellable(),
                           &BoundedCall::done, &call);
    GError* error = nullptr;
    GVariant* found = g_dbus_connection_call_finish(bus, call.wait(), &error);
    g_object_unref(bus);
    if (error != nullptr) return call.failure(error);
    GVariant* unlocked = g_variant_get_child_value(found, 0);
    GVariant* locked = g_variant_get_child_value(found, 1);
    const bool remains = g_variant_n_children(unlocked) > 0 || g_variant_n_children(locked) > 0;
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(found);
    if (remains) return SecretServiceFailure{false, SECRET_ERROR_IS_LOCKED, "Cannot delete a locked item"};
    return std::nullopt;
}

void SecretServiceClient::endPrompts() noexcept {
    prompts_->ended = true;
    std::lock_guard guard(callsLock);
    for (BoundedCall* call : calls()) call->endPrompt(prompts_.get());
}

void SecretServiceClient::observePrompts(std::function<void(bool waiting)> observer) {
    std::lock_guard guard(prompts_->lock);
    prompts_->observer = std::move(observer);
}

}  // namespace pavlune
