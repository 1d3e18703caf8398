// src/host/watch/watch_client.h: korva-watch's side of the watch socket: finding the running nodes
// in the run directory, and one attached view, which turns the node's messages into terminal bytes
// and the sysop's typed bytes into keys for the node. The terminal itself is the program's
// (programs/korva_watch.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/console/key_decoder.h"
#include "host/console/screen_renderer.h"
#include "host/watch/watch_socket.h"

namespace korva::host {

// The key that detaches: Ctrl-], which no door of the time asks for.
constexpr uint8_t kDetachByte = 0x1D;
constexpr const char* kDetachKeyName = "Ctrl-]";

struct RunningNode {
  watch::NodeInfo info;
  std::string socketPath;
};

// The nodes whose sockets answer in the run directory, by node number and pid. A socket that
// nobody listens on any more, of a process that is gone, is removed. Throws std::runtime_error
// when the directory is not one that only this user can open.
std::vector<RunningNode> ListNodes(const std::string& runDirectory);

// A connected socket to the node's socket at path, or -1 with errno set.
int ConnectToNode(const std::string& path);

// The first running node of that number, if any.
std::optional<RunningNode> FindNode(const std::string& runDirectory, uint16_t node);

class WatchView {
 public:
  // The sysop's terminal; a new size draws everything again.
  void SetTerminalSize(int rows, int columns);
  void Invalidate() {
    renderer.Invalidate();
    fullPending = true;
  }

  // Bytes from the node; answers what to write to the terminal. A message that is not one
  // of the node's makes broken() true.
  std::string FromNode(const char* bytes, size_t count);
  // The last screen drawn anew, as after a resize; empty before the first.
  std::string Redraw();
  // Bytes typed in the terminal; answers the bytes to send to the node. The detach key makes
  // detached() true; what was typed after it is not sent.
  std::string FromTerminal(const uint8_t* bytes, size_t count);
  // Nothing more came: a lone ESC is the Escape key.
  std::string FlushKeys();
  bool KeysPending() const { return decoder.Pending(); }

  // The line under the screen, on a terminal that has room for one; empty: none.
  std::string StatusBytes(const std::string& text);

  // What hands the terminal back: the last screen left in place, the cursor below it.
  std::string LeaveBytes() const { return renderer.LeaveBytes(); }

  bool detached() const { return detach; }
  bool broken() const { return bad; }
  const std::optional<watch::NodeInfo>& Info() const { return info; }
  const std::optional<ScreenImage>& Screen() const { return screen; }

 private:
  std::string KeysForNode();

  ScreenRenderer renderer;
  KeyDecoder decoder;
  watch::MessageReader reader;
  std::optional<watch::NodeInfo> info;
  std::optional<ScreenImage> screen;
  int rows = pc::kScreenRows;
  int columns = pc::kScreenColumns;
  std::string statusShown;
  bool fullPending = true;  // the next screen is drawn on a cleared terminal
  bool detach = false;
  bool bad = false;
};

}  // namespace korva::host
