// Linux: the page in a GTK 3 window hosting a WebKitGTK view; without a display (or when
// the view cannot be made) the page opens in the default browser through xdg-open.
//
// GTK and WebKitGTK are loaded when the window is wanted, not when the program starts:
// WebKit's allocator starts a thread as soon as its library is loaded, and that thread
// would take the service's stop signals (which are blocked thread by thread) and cost
// every role its memory. Only their headers are used here, for types and constants.
#include <dlfcn.h>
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

#define ORVA_WEBVIEW_FUNCTIONS(X)                                                          \
  X(gtk_init_check) X(gtk_window_new) X(gtk_window_set_title) X(gtk_window_set_default_size) \
  X(gtk_window_set_resizable) X(gtk_window_move) X(gtk_window_is_active)                   \
  X(gtk_widget_grab_focus) X(gtk_widget_show_all) X(gtk_widget_destroy) X(gtk_main)        \
  X(gtk_main_quit) X(gtk_container_add) X(gdk_display_get_default)                         \
  X(gdk_display_get_primary_monitor) X(gdk_display_get_monitor) X(gdk_monitor_get_geometry) \
  X(webkit_website_data_manager_new) X(webkit_web_context_new_with_website_data_manager)   \
  X(webkit_web_context_get_cookie_manager) X(webkit_cookie_manager_set_persistent_storage) \
  X(webkit_web_view_new_with_context) X(webkit_web_view_get_settings)                      \
  X(webkit_settings_set_enable_developer_extras) X(webkit_web_view_load_uri)

// The procedures of GTK and WebKitGTK this file calls, found by name after loading.
struct WebViewLib {
#define ORVA_DECLARE(name) decltype(&::name) name = nullptr;
  ORVA_WEBVIEW_FUNCTIONS(ORVA_DECLARE)
#undef ORVA_DECLARE
};

constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

// Loads the libraries once; the handle is kept for the life of the process.
Result<const WebViewLib*> loadWebView() {
  static WebViewLib lib;
  static std::string error;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* h = ::dlopen(kWebKitLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
      error = std::string("cannot load ") + kWebKitLibrary + ": " + ::dlerror();
    } else {
#define ORVA_LOOK_UP(name)                                                        \
  if (error.empty()) {                                                            \
    lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name));            \
    if (!lib.name) error = std::string(kWebKitLibrary) + " has no " + #name;      \
  }
      ORVA_WEBVIEW_FUNCTIONS(ORVA_LOOK_UP)
#undef ORVA_LOOK_UP
    }
  }
  if (!error.empty()) return fail(error);
  return &lib;
}

// GTK's checked casts call the library's type functions directly, which would link it
// in; plain casts do here, since every object is made by this file.
template <typename T>
T* as(void* object) {
  return static_cast<T*>(object);
}

const WebViewLib* gtk = nullptr;  // set by showWindow before any handler can run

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
  if (gtk->gtk_window_is_active(as<GtkWindow>(window)) && host->view) gtk->gtk_widget_grab_focus(host->view);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Host*>(data)->committed = true;
}

void onWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->committed) return;  // a later crash leaves the (empty) window to the user
  host->viewFailed = true;
  gtk->gtk_widget_destroy(host->window);
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->window = nullptr;
  host->view = nullptr;
  gtk->gtk_main_quit();
}

// Places the window centred on the primary monitor (the first one when none is marked).
void centre(GtkWindow* window) {
  GdkDisplay* display = gtk->gdk_display_get_default();
  GdkMonitor* monitor = gtk->gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gtk->gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gtk->gdk_monitor_get_geometry(monitor, &area);
  gtk->gtk_window_move(window, area.x + centredOffset(area.width, kWindowWidth),
                  area.y + centredOffset(area.height, kWindowHeight));
}

}  // namespace

void prepareMainThread() {}

Status showWindow(const std::string& address) {
  auto lib = loadWebView();
  if (!lib) return fail(lib.error());
  gtk = *lib;
  if (!gtk->gtk_init_check(nullptr, nullptr)) return fail("no display");
  auto folder = dataFolder();
  if (!folder) return fail(folder.error());

  WebKitWebsiteDataManager* data = gtk->webkit_website_data_manager_new(
      "base-data-directory", folder->c_str(), "base-cache-directory", (*folder + "/cache").c_str(), nullptr);
  WebKitWebContext* context = gtk->webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  gtk->webkit_cookie_manager_set_persistent_storage(gtk->webkit_web_context_get_cookie_manager(context),
                                               (*folder + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  Host host;
  host.window = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = as<GtkWindow>(host.window);
  gtk->gtk_window_set_title(window, kWindowTitle);
  gtk->gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  gtk->gtk_window_set_resizable(window, TRUE);
  centre(window);

  host.view = gtk->webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view holds it now
  auto* view = as<WebKitWebView>(host.view);
  WebKitSettings* settings = gtk->webkit_web_view_get_settings(view);
  gtk->webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessGone), &host);
  gtk->gtk_container_add(as<GtkContainer>(window), host.view);

  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActive), &host);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), &host);

  gtk->webkit_web_view_load_uri(view, address.c_str());
  gtk->gtk_widget_show_all(host.window);
  gtk->gtk_widget_grab_focus(host.view);
  gtk->gtk_main();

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
