// kzu-xshot: saves what an X display shows as a PNG, so the demo's tour and a
// developer can look at windows the web view engine cannot draw (a game
// client under Wine).
//   kzu-xshot OUT.png [WINDOW_TITLE]   the whole screen, or the window with
//                                      that exact title (_NET_WM_NAME or WM_NAME)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Appends v as four bytes, most significant first, as PNG needs for lengths, dimensions and CRCs;
// for example, 13 becomes 00 00 00 0D.
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// A PNG chunk is the data length (not counting type or CRC), the 4-byte type, the data, then a
// CRC-32. The CRC covers type plus data, which is why body joins them before the checksum.
void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// Prefers _NET_WM_NAME read as UTF8_STRING, asking for up to 1024 32-bit units. It falls back to
// WM_NAME through XFetchName when that property is absent or empty, and returns an empty string
// when neither is set.
std::string windowTitle(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Depth-first search of the window tree. A window matches only on an exact title and a viewable
// map state, so an unmapped window with the same title is passed over and its children are still
// searched. Returns 0 when nothing matches or XQueryTree fails.
Window findWindow(Display* display, Window under, const std::string& title) {
  if (windowTitle(display, under) == title) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, under, &attributes) && attributes.map_state == IsViewable) return under;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = findWindow(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzu-xshot OUT.png [WINDOW_TITLE]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kzu-xshot: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window target = root;
  if (argc > 2) {
    target = findWindow(display, root, argv[2]);
    if (target == 0) {
      std::fprintf(stderr, "kzu-xshot: no window titled %s\n", argv[2]);
      return 1;
    }
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, target, &attributes);
  XImage* image = XGetImage(display, target, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "kzu-xshot: cannot read the window\n");
    return 1;
  }
  const int width = image->width, height = image->height;
  std::string raw;
  // Each row holds one filter byte and then three bytes per pixel; for example, 480 by 240 gives
  // 240 × 1441 = 345,840 bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // no filter
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Red is taken from bits 16 to 23, green from bits 8 to 15 and blue from bits 0 to 7 of each
      // pixel value.
      raw.push_back(static_cast<char>((pixel & image->red_mask) >> 16));
      raw.push_back(static_cast<char>((pixel & image->green_mask) >> 8));
      raw.push_back(static_cast<char>(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);

  // compress2 produces the zlib stream that IDAT carries. compressBound sizes the buffer for the
  // worst case, and packed is trimmed to the real length afterwards.
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 6) != Z_OK) {
    return 1;
  }
  packed.resize(packedSize);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  // Bit depth 8, colour type 2 (truecolour), then compression, filter and interlace methods all 0.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  FILE* out = std::fopen(argv[1], "wb");
  // The close is checked too, because buffered data may only fail to reach the disk at fclose.
  if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "kzu-xshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
