#include "DownloaderLauncher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <string>

#include "PavluneConstants.h"

namespace pavlune {

namespace {

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void onLaunched(GObject* app, GAsyncResult* result, gpointer loop) {
    // Whether the start worked makes no difference to what follows.
    g_app_info_launch_uris_finish(G_APP_INFO(app), result, nullptr);
    quitLoop(loop);
}

// Starts the application without any URL; returns once the start has completed or `wait` ran out.
void launchApplication(GAppInfo* app, std::chrono::milliseconds wait) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    g_app_info_launch_uris_async(app, nullptr, nullptr, nullptr, onLaunched, loop);
    // A monotonic clock, so a change of the wall clock does not stretch the wait.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(timeout, quitLoop, loop, nullptr);
    g_source_attach(timeout, context);
    g_main_loop_run(loop);

    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace

void openDownloader(std::chrono::milliseconds fallbackWait) {
    const std::string url = PavluneConstants::openDownloaderURL();
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return;
    g_clear_error(&error);

    // The application's entry as installed; a bundle identifier names no entry on this platform.
    GDesktopAppInfo* app = g_desktop_app_info_new("pavlune-menubar.desktop");
    if (app == nullptr) return;
    launchApplication(G_APP_INFO(app), fallbackWait);
    g_object_unref(app);
}

}  // namespace pavlune
