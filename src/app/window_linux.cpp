// Linux: the page in a GTK 3 window hosting a WebKitGTK view; without a display (or when
// the view cannot be made) the page opens in the default browser through xdg-open.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/window_place.hpp"
#include "vpn/detect.hpp"

extern char** environ;

namespace orva::app {
namespace {

// The web view's own folder: $XDG_DATA_HOME (else $HOME/.local/share) and the
// executable's file name.
Result<std::string> dataFolder() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.local/share";
  } else {
    return fail("no data folder: neither XDG_DATA_HOME nor HOME is set");
  }
  auto exe = vpn::executablePath();
  if (!exe) return fail(exe.error());
  auto slash = exe->rfind('/');
  return base + "/" + (slash == std::string::npos ? *exe : exe->substr(slash + 1));
}

// What the signal handlers share while the window is up.
struct Host {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  bool committed = false;    // the page's first load reached the view
  bool viewFailed = false;   // the web process ended before that
};

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // handled: no menu is shown
}

void onActive(GObject* window, GParamSpec*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (gtk_window_is_active(GTK_WINDOW(window)) && host->view) gtk_widget_grab_focus(host->view);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Host*>(data)->committed = true;
}

void onWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->committed) return;  // a later crash leaves the (empty) window to the user
  host->viewFailed = true;
  gtk_widget_destroy(host->window);
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->window = nullptr;
  host->view = nullptr;
  gtk_main_quit();
}

// Places the window centred on the primary monitor (the first one when none is marked).
void centre(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(window, area.x + centredOffset(area.width, kWindowWidth),
                  area.y + centredOffset(area.height, kWindowHeight));
}

}  // namespace

void prepareMainThread() {}

Status showWindow(const std::string& address) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display");
  auto folder = dataFolder();
  if (!folder) return fail(folder.error());

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folder->c_str(), "base-cache-directory", (*folder + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               (*folder + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  Host host;
  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(host.window);
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(window, TRUE);
  centre(window);

  host.view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view holds it now
  auto* view = WEBKIT_WEB_VIEW(host.view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessGone), &host);
  gtk_container_add(GTK_CONTAINER(window), host.view);

  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActive), &host);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), &host);

  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(host.window);
  gtk_widget_grab_focus(host.view);
  gtk_main();

  if (host.viewFailed) return fail("the web view's process ended before the page loaded");
  return {};
}

const char* fallbackLine() { return "web view not available; opening in the default browser\n"; }

void openBrowser(const std::string& address) {
  const char* argv[] = {"xdg-open", address.c_str(), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    // Reap it in the background so no zombie is left; its result does not matter.
    std::thread([pid] {
      int st;
      ::waitpid(pid, &st, 0);
    }).detach();
  }
}

}  // namespace orva::app
