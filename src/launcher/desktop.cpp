// Start-up: command line, data directory, reuse, binding, announcement,
// idle watch and the serve loop.
#include "launcher/desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "host/desktop_server.hpp"
#include "lan/legacy_import.hpp"
#include "launcher/tray.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/quit_request.hpp"
#include "platform/socket.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int PORT_TRIES = 8;
constexpr auto IDLE_TICK = std::chrono::seconds(5);

void print_line(const std::string& prefix, const Json& record) {
  std::string line = prefix + json_line(record) + "\n";
  // Without a standard output (a windowless start) the line is just dropped.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::unique_ptr<DesktopServer> bind_server(const LaunchOptions& options, const fs::path& resources,
                                           Services& services) {
  std::vector<long long> ports;
  if (options.port == 0) {
    ports.push_back(0);
  } else {
    for (int i = 0; i < PORT_TRIES; ++i) ports.push_back(options.port + i);
  }
  // The previous run's closing connections may hold the preferred port a
  // little while (Windows): it is tried again until then, the others once.
  const auto patience = std::chrono::steady_clock::now() + platform::OWN_PORT_RELEASE_WAIT;
  constexpr auto PORT_RETRY_PAUSE = std::chrono::milliseconds(100);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const bool last = i + 1 == ports.size();
    for (;;) {
      try {
        return std::make_unique<DesktopServer>("127.0.0.1", static_cast<std::uint16_t>(ports[i]),
                                               resources, std::move(services));
      } catch (const PortInUse&) {
        if (i == 0 && std::chrono::steady_clock::now() < patience) {
          std::this_thread::sleep_for(PORT_RETRY_PAUSE);
          continue;
        }
        if (last) throw;
      } catch (const NetworkError&) {
        if (last) throw;
      } catch (const fs::filesystem_error&) {
        if (last) throw;
      }
      break;
    }
  }
  throw std::logic_error("no port to try");
}

// The data directory as the host's services need it: there, and resolved.
fs::path prepared_data_dir(const fs::path& data_dir) {
  fs::path resolved = platform::resolve(data_dir);
  std::error_code ec;
  fs::create_directories(resolved, ec);
  if (ec) throw FileError("cannot create " + platform::utf8_text(resolved) + ": " + ec.message());
  return resolved;
}

Services real_services(const fs::path& data_dir) {
  fs::path prepared = prepared_data_dir(data_dir);
  return Services{
      .cloud = std::make_unique<CloudSession>(prepared),
      .discovery = std::make_unique<discovery::Discovery>(),
      .updater = std::make_unique<desktop_updater::Updater>(),
      .legacy = legacy_devices(legacy_paths(data_dir)),
      .device_list = std::make_unique<DeviceList>(prepared),
  };
}

void idle_watch(DesktopServer& server, long long idle_timeout) {
  for (;;) {
    std::this_thread::sleep_for(IDLE_TICK);
    auto idle = server.activity().idle_for();
    if (idle && *idle > static_cast<double>(idle_timeout)) {
      server.shutdown();
      return;
    }
  }
}

// Ends the host the way the console's exit does when the setup program,
// the uninstaller or a start with --quit asks.
void quit_watch(DesktopServer& server, platform::QuitListener& requests) {
  constexpr auto QUIT_WAIT_SLICE = std::chrono::seconds(1);
  while (!requests.wait(QUIT_WAIT_SLICE)) {
  }
  server.shutdown();
}

}  // namespace

fs::path bundle_root() {
  return platform::resolve(platform::executable_path()).parent_path();
}

fs::path chosen_data_dir(const LaunchOptions& options) {
  return options.data_dir.empty() ? default_data_dir() : platform::utf8_path(options.data_dir);
}

void open_browser(const std::string& url) {
  platform::open_browser(url);
}

void serve(const LaunchOptions& options) {
  fs::path resources = bundle_root() / "resources";
  std::error_code ec;
  if (!fs::is_regular_file(resources / "index.html", ec)) {
    throw std::runtime_error("Frontend resources missing; run sync_frontend first");
  }
  fs::path data_dir = platform::resolve(chosen_data_dir(options));

  InstanceClaim claim = claim_data_dir(data_dir);
  if (claim.running) {
    print_line("TAVIX_DESKTOP_REUSED ", *claim.running);
    if (!options.no_open) open_browser((*claim.running)["url"].get<std::string>());
    return;
  }
  // Held until the process ends, past the last request thread, like the server.
  static_cast<void>(claim.lock.release());
  remove_leftovers(data_dir);

  // Request threads may outlive serve(): the server is never destroyed, the
  // process ends around it.
  Services services = real_services(data_dir);
  DesktopServer& server = *bind_server(options, resources, services).release();
  // How the last update ended, read before the console can ask.
  server.services().updater->settle_last_install();
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Json record{{"app", APP_NAME},
              {"url", url},
              {"pid", platform::process_id()},
              {"instance", server.instance()}};
  platform::write_file_atomically(data_dir / "runtime.json", json_indented(record), true);
  // Listening before the ready line: whoever read it may ask at once.
  auto& quit_requests = *new platform::QuitListener(data_dir);
  // The reason of an earlier failed start no longer holds; gone before the
  // ready line, so whoever reads that line finds the folder as it stays.
  std::error_code removed;
  fs::remove(chosen_data_dir(options) / "startup-error.log", removed);
  print_line("TAVIX_DESKTOP_READY ", record);
  if (!options.no_open) open_browser(url);
  if (options.idle_timeout != 0) {
    std::thread(idle_watch, std::ref(server), options.idle_timeout).detach();
  }
  std::thread(quit_watch, std::ref(server), std::ref(quit_requests)).detach();
  show_tray_icon(server, url, options.idle_timeout);
  // From here on the start has succeeded: whatever ends the serve loop is
  // no start-up error.
  try {
    server.serve_forever();
  } catch (const std::exception&) {
  }
  server.server_close();
}

int desktop_main(int argc, char** argv) {
  platform::prepare_process();
  std::vector<std::string> args = platform::command_line_arguments(argc, argv);
  std::string program =
      platform::utf8_text(fs::path(argc > 0 ? argv[0] : "tavix-lan-control").filename());
  ParseResult parsed = parse_command_line(program, args);
  if (!parsed.options) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.exit_status;
  }
  try {
    if (parsed.options->data_dir.empty()) {
      parsed.options->data_dir = platform::utf8_text(settled_default_data_dir());
    }
    if (parsed.options->quit) return quit_instance(*parsed.options);
    serve(*parsed.options);
    return 0;
  } catch (const std::exception& error) {
    std::string text = error.what();
    fs::path log_path = chosen_data_dir(*parsed.options) / "startup-error.log";
    bool logged = true;
    try {
      platform::create_owner_only_folders(log_path.parent_path());
      platform::write_file_atomically(log_path, text);
    } catch (const std::exception& log_error) {
      // A full or read-only folder refuses the log as it refused the start:
      // the start's own error is the one that explains it.
      std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
      std::fprintf(stderr, "%s: cannot write the start-up error log: %s\n", program.c_str(),
                   log_error.what());
      logged = false;
    }
    if (logged) std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    platform::show_start_failure(text, log_path, logged);
    return 1;
  }
}
