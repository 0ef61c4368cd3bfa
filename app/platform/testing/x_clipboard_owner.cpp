// Another program that owns the X clipboard, for the tests and benchmarks
// of pasting its text: it offers a file's bytes as UTF-8 text, in pieces of
// `--piece BYTES` (INCR) when they are longer, to any program that asks.
//
//   tarvel_x_clipboard_owner FILE [--piece BYTES] [--hold]
//
// Prints "ready" once it owns the clipboard. With --hold it sends the text
// to nobody until a line comes on its standard input (it says at once what
// it offers, as a program busy making a large text does). It ends when its
// standard input closes or another program takes the clipboard.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Interns the atoms, takes the selection for a 1x1 window that is never mapped, then serves it
// from one poll loop over the X connection and standard input. Each turn first reads input, then
// drains the X events, moving running transfers on and gathering new requests, and answers those
// last. A text no longer than a piece goes out whole; a longer one becomes a Transfer, which later
// property deletions drive. The held requests, the transfers and the hold flag live across turns.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

// An incremental transfer under way: the next piece goes when the
// requestor deletes the property.
struct Transfer {
  // The requestor window and property together identify the transfer when a deletion is reported.
  xcb_window_t requestor = 0;
  xcb_atom_t property = 0;
  // Offset in the text of the first byte not yet written.
  std::size_t sent = 0;
  bool done = false;  // the empty piece that ends it was sent
};

// Tells the requestor how its request ended: a property names where the data lies, so it must be
// written before this call, and XCB_ATOM_NONE means refusal. The other fields are copied from the
// request so that the requestor can match the answer to it.
void notify(xcb_connection_t* c, const xcb_selection_request_event_t& request,
            xcb_atom_t property) {
  xcb_selection_notify_event_t event{};
  event.response_type = XCB_SELECTION_NOTIFY;
  event.time = request.time;
  event.requestor = request.requestor;
  event.selection = request.selection;
  event.target = request.target;
  event.property = property;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--piece BYTES] [--hold]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t piece = 256 * 1024;
  bool hold = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0) hold = true;
    if (std::strcmp(argv[i], "--piece") == 0 && i + 1 < argc) {
      // Zero or a word that is no number would give pieces of no bytes, and the first would end
      // the transfer; the floor of 1 prevents that.
      piece = std::max<std::size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
  const xcb_atom_t targets = atom(c, "TARGETS");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const xcb_atom_t plainUtf8 = atom(c, "text/plain;charset=utf-8");
  const xcb_atom_t incr = atom(c, "INCR");
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  // Setting the owner brings no reply, so the server is asked who holds the selection now.
  const bool owns = owner != nullptr && owner->owner == window;
  std::free(owner);
  if (!owns) {
    std::fprintf(stderr, "the clipboard was not taken\n");
    return 1;
  }
  std::printf("ready\n");
  // Standard output to a pipe is buffered; unflushed, a program waiting for the word would not see
  // it.
  std::fflush(stdout);

  std::vector<Transfer> transfers;
  std::vector<xcb_selection_request_event_t> held;
  // Writes the next stretch of the text. With 600000 bytes and pieces of 262144, successive calls
  // write 262144, 262144, 75712 and 0 bytes; only the empty write sets done.
  const auto sendPiece = [&](Transfer& t) {
    const std::size_t size = std::min(piece, text.size() - t.sent);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, utf8, 8,
                        static_cast<std::uint32_t>(size), text.data() + t.sent);
    t.sent += size;
    if (size == 0) t.done = true;
  };
  for (;;) {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, 2, -1);
    std::vector<xcb_selection_request_event_t> requests;
    // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and ends the loop.
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
      hold = false;
      // Held requests go ahead of those that arrive in this turn, and all are answered below now
      // that hold is off.
      requests.swap(held);
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The mask drops the top bit, which marks events sent by another client.
      const int kind = event->response_type & 0x7f;
      if (kind == XCB_SELECTION_CLEAR) {
        std::free(event);
        xcb_disconnect(c);
        return 0;
      }
      if (kind == XCB_SELECTION_REQUEST) {
        // Copied, because the event is freed at the end of this round.
        requests.push_back(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      } else if (kind == XCB_PROPERTY_NOTIFY) {
        const auto& change = *reinterpret_cast<xcb_property_notify_event_t*>(event);
        // Our own writes to the property are reported too, as new values; only a deletion means
        // the requestor has taken the piece.
        if (change.state == XCB_PROPERTY_DELETE) {
          for (Transfer& t : transfers) {
            if (t.requestor == change.window && t.property == change.atom && !t.done) {
              sendPiece(t);
            }
          }
          // Removed after the loop, since erasing inside it would invalidate the iteration.
          std::erase_if(transfers, [](const Transfer& t) { return t.done; });
        }
      }
      std::free(event);
    }
    for (const xcb_selection_request_event_t& request : requests) {
      // Older clients may name no property; the target's atom then serves as its name.
      const xcb_atom_t property =
          request.property != XCB_ATOM_NONE ? request.property : request.target;
      if (request.target == targets) {
        const xcb_atom_t offered[] = {targets, utf8, plainUtf8};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                            XCB_ATOM_ATOM, 32, 3, offered);
        notify(c, request, property);
      } else if (request.target == utf8 || request.target == plainUtf8) {
        if (hold) {
          held.push_back(request);
        } else if (text.size() <= piece) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                              request.target, 8, static_cast<std::uint32_t>(text.size()),
                              text.data());
          notify(c, request, property);
        } else {
          const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          // Asked for before the INCR property is written, so that its deletion, which calls for
          // the first piece, cannot be missed.
          xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
          const auto size = static_cast<std::uint32_t>(text.size());
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32,
                              1, &size);
          transfers.push_back(Transfer{request.requestor, property, 0, false});
          notify(c, request, property);
        }
      } else {
        // Refuses any other target, so that the requestor need not wait for an answer.
        notify(c, request, XCB_ATOM_NONE);
      }
    }
    // Answers may still sit in xcb's buffer; they must leave before poll blocks without a time
    // limit.
    xcb_flush(c);
    if (xcb_connection_has_error(c) != 0) break;
  }
  xcb_disconnect(c);
  return 0;
}
