#pragma once
// One headless PipeWire server for a whole test program (started on first
// use, stopped at exit), and a sound system connected to it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "alsa/PipeWireServer.h"

namespace quellmarin::testing {

// The server, or nullptr (with the reason in Why) when it did not start.
inline TPipeWireServer* SharedPipeWireServer(std::string* Why = nullptr) {
  static std::unique_ptr<TPipeWireServer> Server = std::make_unique<TPipeWireServer>();
  if (!Server->Ready()) {
    if (Why) *Why = Server->Why();
    return nullptr;
  }
  return Server.get();
}

// Runs a command of the shell against the server; its output.
inline std::string RunCommand(const std::string& Command) {
  std::string out;
  if (FILE* p = popen((Command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace quellmarin::testing
