/*
 * Reads the clipboard as a separate X client. readXClipboardText opens a connection, makes a tiny
 * window and asks the selection's owner to put the text into a property of that window, trying one
 * target after another. waitFor supplies the owner's answers; takeProperty fetches and deletes the
 * property, which in an incremental transfer also calls for the next piece. No state outlives a
 * call.
 */
#include "app/platform/x_clipboard.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tarvel::platform {

namespace {

// xcb hands over replies and events as malloc'ed blocks that the caller must free, so they are
// released with free and not delete.
struct FreeReply {
  void operator()(void* reply) const noexcept { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;
using Event = Reply<xcb_generic_event_t>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};

// The 0 lets the server create a name it does not know yet. A failed reply gives XCB_ATOM_NONE,
// which the target loop skips.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The next event `match` takes; none when the connection broke or no such
// event came for `quietMs`.
template <typename Match>
Event waitFor(xcb_connection_t* c, int quietMs, Match match) {
  using Clock = std::chrono::steady_clock;
  // Set once for the whole wait: unrelated events do not prolong it. With 5000 ms and an unrelated
  // event after 2000, the next poll waits about 3000.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(quietMs);
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      Event event(raw);
      // An event that does not match is freed here and never seen again, so a caller must wait for
      // things in the order in which they arrive.
      if (match(*event)) return event;
    }
    if (xcb_connection_has_error(c) != 0) return nullptr;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

// The top bit marks an event sent by another client, as a selection owner's answer is:
// SelectionNotify is 31 and arrives as 159, which the mask turns back into 31.
int kind(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string bytes;
};

// Reads a property whole, in pieces a reply carries well, then deletes it
// (which asks the owner of an incremental transfer for the next piece).
std::optional<Property> takeProperty(xcb_connection_t* c, xcb_window_t window,
                                     xcb_atom_t property) {
  constexpr std::uint32_t kPieceLongs = std::uint32_t{1} << 20;  // 4 MB
  Property taken;
  std::uint32_t offset = 0;
  for (;;) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, kPieceLongs);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply) return std::nullopt;
    taken.type = reply->type;
    const int length = xcb_get_property_value_length(reply.get());
    taken.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(length));
    // An empty piece also ends the loop, since the offset would not advance and the same request
    // would repeat forever.
    if (reply->bytes_after == 0 || length == 0) break;
    // The protocol counts offsets in 4-byte units: after a full piece of 4194304 bytes the next
    // starts at 1048576.
    offset += static_cast<std::uint32_t>(length) / 4;
  }
  xcb_delete_property(c, window, property);
  xcb_flush(c);
  return taken;
}

}  // namespace

std::optional<QString> readXClipboardText(const QByteArray& display, int quietMs) {
  int screenNumber = 0;
  // xcb_connect returns a connection object even on failure, and that too must be disconnected.
  // Closing it on an early return also makes the server drop the window.
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(
      xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c) != 0) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::nullopt;
  const xcb_screen_t* screen = screens.data;

  const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
  const xcb_atom_t incr = atom(c, "INCR");
  const xcb_atom_t into = atom(c, "TARVEL_CLIPBOARD_TEXT");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const xcb_atom_t plainUtf8 = atom(c, "text/plain;charset=utf-8");
  {
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  }

  const xcb_window_t window = xcb_generate_id(c);
  // Without this mask the server would not report the property changes that announce the pieces of
  // an incremental transfer.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);

  // UTF-8 first, as every current program offers it; Latin-1 STRING last.
  for (const xcb_atom_t target : {utf8, plainUtf8, xcb_atom_t{XCB_ATOM_STRING}}) {
    if (target == XCB_ATOM_NONE) continue;
    xcb_convert_selection(c, window, clipboard, target, into, XCB_CURRENT_TIME);
    xcb_flush(c);
    const Event notified = waitFor(c, quietMs, [&](const xcb_generic_event_t& e) {
      return kind(e) == XCB_SELECTION_NOTIFY &&
             reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == window;
    });
    // Silence ends the whole read instead of moving on to the next target, so a hung owner costs
    // one wait and not three.
    if (!notified) return std::nullopt;
    if (reinterpret_cast<const xcb_selection_notify_event_t&>(*notified).property ==
        XCB_ATOM_NONE) {
      continue;  // not offered in this form
    }
    std::optional<Property> first = takeProperty(c, window, into);
    if (!first) return std::nullopt;
    std::string bytes;
    // The value that came with the INCR type is not text and is dropped; taking it has already
    // told the owner to begin.
    if (first->type == incr) {
      // The owner sends the text in pieces, each once the last was taken;
      // an empty piece ends it.
      for (;;) {
        // Each piece gets a fresh quietMs, so a long transfer may take far longer in total as long
        // as it keeps moving. The state check skips the notices caused by our own deletions.
        const Event changed = waitFor(c, quietMs, [&](const xcb_generic_event_t& e) {
          if (kind(e) != XCB_PROPERTY_NOTIFY) return false;
          const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
          return notify.window == window && notify.atom == into &&
                 notify.state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!changed) return std::nullopt;
        std::optional<Property> piece = takeProperty(c, window, into);
        if (!piece) return std::nullopt;
        if (piece->bytes.empty()) break;
        bytes += piece->bytes;
      }
    } else {
      bytes = std::move(first->bytes);
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    const auto size = static_cast<qsizetype>(bytes.size());
    return target == XCB_ATOM_STRING ? QString::fromLatin1(bytes.data(), size)
                                     : QString::fromUtf8(bytes.data(), size);
  }
  return std::nullopt;
}

}  // namespace tarvel::platform
