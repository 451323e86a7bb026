// Looks at and plays with the desktop window on an X display, for tests/app/window_linux.sh:
// finds a top-level window by title, takes its picture, checks colours at given points,
// clicks, types and closes it the way a window manager would.
//
//   x11-probe find TITLE SECONDS          -> "ID X Y WIDTH HEIGHT" of the mapped window
//   x11-probe windows                     -> the mapped children of the root, one per line
//   x11-probe look ID SPEC SECONDS OUT    waits until every point of SPEC has its colour;
//                                         writes the picture (PPM) to OUT either way
//   x11-probe shot ID OUT                 writes the window's picture (PPM)
//   x11-probe same A B                    exit 0 when two pictures match (small tolerance)
//   x11-probe click ID X Y BUTTON         presses and releases a mouse button at X,Y
//                                         (button 0: only moves the pointer there)
//   x11-probe key ID KEYS                 focuses the window and types e.g. ctrl+shift+i
//   x11-probe close ID                    asks the window to close (WM_DELETE_WINDOW)
//
// SPEC lines: "X Y #RRGGBB TOLERANCE what" (window coordinates; '#' starts a comment line).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

// Windows come and go while we look (menus, the page's own), so a request about one that
// has just gone is not an error here: the call reports failure and the caller moves on.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

Display* open() {
  XSetErrorHandler(ignoreErrors);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11-probe: cannot open display %s\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    std::exit(2);
  }
  return d;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* old = nullptr;
  if (XFetchName(d, w, &old) && old) {
    out = old;
    XFree(old);
  }
  return out;
}

std::vector<Window> mapped(Display* d) {
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) out.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

bool grab(Display* d, Window w, Picture& p) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  p.w = a.width;
  p.h = a.height;
  p.rgb.resize(static_cast<std::size_t>(p.w) * p.h * 3);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      unsigned char* o = &p.rgb[(static_cast<std::size_t>(y) * p.w + x) * 3];
      o[0] = static_cast<unsigned char>((px & img->red_mask) >> __builtin_ctzl(img->red_mask));
      o[1] = static_cast<unsigned char>((px & img->green_mask) >> __builtin_ctzl(img->green_mask));
      o[2] = static_cast<unsigned char>((px & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
    }
  }
  XDestroyImage(img);
  return true;
}

void writePpm(const Picture& p, const char* path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << p.w << " " << p.h << "\n255\n";
  f.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
}

bool readPpm(const char* path, Picture& p) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int max;
  if (!(f >> magic >> p.w >> p.h >> max) || magic != "P6") return false;
  f.get();
  p.rgb.resize(static_cast<std::size_t>(p.w) * p.h * 3);
  f.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  return static_cast<bool>(f);
}

struct Sample {
  int x, y, r, g, b, tol;
  std::string what;
};

std::vector<Sample> readSpec(const char* path) {
  std::ifstream f(path);
  std::vector<Sample> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    Sample s;
    std::string hex;
    in >> s.x >> s.y >> hex >> s.tol;
    std::getline(in, s.what);
    unsigned v = static_cast<unsigned>(std::stoul(hex.substr(1), nullptr, 16));
    s.r = static_cast<int>(v >> 16);
    s.g = static_cast<int>((v >> 8) & 0xff);
    s.b = static_cast<int>(v & 0xff);
    out.push_back(s);
  }
  return out;
}

// The points whose colour is off, as lines for the failure message.
std::vector<std::string> mismatches(const Picture& p, const std::vector<Sample>& spec) {
  std::vector<std::string> out;
  for (const auto& s : spec) {
    char buf[256];
    if (s.x >= p.w || s.y >= p.h) {
      std::snprintf(buf, sizeof buf, "(%d,%d) outside the %dx%d picture:%s", s.x, s.y, p.w, p.h, s.what.c_str());
      out.push_back(buf);
      continue;
    }
    const unsigned char* c = p.at(s.x, s.y);
    if (std::abs(c[0] - s.r) > s.tol || std::abs(c[1] - s.g) > s.tol || std::abs(c[2] - s.b) > s.tol) {
      std::snprintf(buf, sizeof buf, "(%d,%d) is #%02x%02x%02x, want #%02x%02x%02x +-%d:%s", s.x, s.y, c[0], c[1], c[2],
                    s.r, s.g, s.b, s.tol, s.what.c_str());
      out.push_back(buf);
    }
  }
  return out;
}

Window idOf(const char* s) { return static_cast<Window>(std::strtoul(s, nullptr, 0)); }

void rootPoint(Display* d, Window w, int x, int y, int& rx, int& ry) {
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
}

int usage() {
  std::fprintf(stderr, "usage: x11-probe find|windows|look|shot|same|click|key|close ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];

  if (cmd == "same" && argc == 4) {
    Picture a, b;
    if (!readPpm(argv[2], a) || !readPpm(argv[3], b)) return 2;
    if (a.w != b.w || a.h != b.h) {
      std::printf("sizes differ: %dx%d and %dx%d\n", a.w, a.h, b.w, b.h);
      return 1;
    }
    std::size_t off = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
      if (std::abs(a.rgb[i] - b.rgb[i]) > 8 || std::abs(a.rgb[i + 1] - b.rgb[i + 1]) > 8 ||
          std::abs(a.rgb[i + 2] - b.rgb[i + 2]) > 8) {
        ++off;
      }
    }
    std::printf("%zu of %d pixels differ\n", off, a.w * a.h);
    return off == 0 ? 0 : 1;
  }

  Display* d = open();
  if (cmd == "find" && argc == 4) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    for (;;) {
      for (Window w : mapped(d)) {
        if (title(d, w) != argv[2]) continue;
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        int rx, ry;
        rootPoint(d, w, 0, 0, rx, ry);
        std::printf("%lu %d %d %d %d\n", w, rx, ry, a.width, a.height);
        return 0;
      }
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "x11-probe: no mapped window titled \"%s\"\n", argv[2]);
        return 1;
      }
      pause(50);
    }
  }
  if (cmd == "windows" && argc == 2) {
    for (Window w : mapped(d)) {
      XWindowAttributes a;
      XGetWindowAttributes(d, w, &a);
      std::printf("%lu %dx%d%s \"%s\"\n", w, a.width, a.height, a.override_redirect ? " override-redirect" : "",
                  title(d, w).c_str());
    }
    return 0;
  }
  if (cmd == "look" && argc == 6) {
    auto spec = readSpec(argv[3]);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    Picture p;
    for (;;) {
      if (!grab(d, idOf(argv[2]), p)) {
        std::fprintf(stderr, "x11-probe: cannot read window %s\n", argv[2]);
        return 1;
      }
      auto off = mismatches(p, spec);
      if (off.empty()) {
        writePpm(p, argv[5]);
        return 0;
      }
      if (std::chrono::steady_clock::now() > end) {
        writePpm(p, argv[5]);
        for (const auto& m : off) std::printf("%s\n", m.c_str());
        return 1;
      }
      pause(100);
    }
  }
  if (cmd == "shot" && argc == 4) {
    Picture p;
    if (!grab(d, idOf(argv[2]), p)) return 1;
    writePpm(p, argv[3]);
    return 0;
  }
  if (cmd == "click" && argc == 6) {
    int rx, ry;
    rootPoint(d, idOf(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), rx, ry);
    unsigned button = static_cast<unsigned>(std::atoi(argv[5]));
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XSync(d, False);
    pause(50);
    if (button == 0) return 0;  // only moves the pointer
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XSync(d, False);
    pause(50);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    return 0;
  }
  if (cmd == "key" && argc == 4) {
    XSetInputFocus(d, idOf(argv[2]), RevertToParent, CurrentTime);
    XSync(d, False);
    pause(50);
    std::vector<KeyCode> codes;
    std::string keys = argv[3];
    std::size_t start = 0;
    for (;;) {
      std::size_t plus = keys.find('+', start);
      std::string name = keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      if (name == "ctrl") name = "Control_L";
      if (name == "shift") name = "Shift_L";
      if (name == "alt") name = "Alt_L";
      KeySym sym = XStringToKeysym(name.c_str());
      if (sym == NoSymbol) {
        std::fprintf(stderr, "x11-probe: unknown key %s\n", name.c_str());
        return 2;
      }
      codes.push_back(XKeysymToKeycode(d, sym));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    XSync(d, False);
    pause(50);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return 0;
  }
  if (cmd == "close" && argc == 3) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = idOf(argv[2]);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, idOf(argv[2]), False, NoEventMask, &e);
    XSync(d, False);
    return 0;
  }
  return usage();
}
