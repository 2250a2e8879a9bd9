#include "app/host/bridge.h"

#include <charconv>
#include <chrono>
#include <future>

#include <fmt/format.h>
#include <httplib.h>

#include "app/commands/dispatch.h"
#include "app/commands/page_images.h"
#include "engine/crypto/crypto.h"

namespace parvela::app {

namespace {

// Each connection holds a thread while it is served (command calls wait on
// their answer, event streams stay open); threads are started as connections
// need them, up to this many. The connection guard keeps idle and slow
// sockets from using them up.
constexpr std::size_t kMaxBridgeThreads = 64;
// An idle event stream gets a comment line this often, so that a dead
// connection is noticed and its thread freed.
constexpr auto kEventKeepAlive = std::chrono::seconds(15);
constexpr std::size_t kMaxQueuedEvents = 1024;
// One front end needs one stream; a reload briefly needs two. A new stream
// beyond this closes the oldest.
constexpr std::size_t kMaxEventStreams = 4;
// The largest argument a front end sends is a dropped PDF, as its bytes (or,
// from an older page, as an array of byte values, about four characters per
// byte); page images and files only travel to the front end.
constexpr std::size_t kMaxRequestBody = 256u << 20;
// Bodies above this size count as large uploads, of which only a few are
// read at the same time, so memory stays bounded whatever the callers do.
constexpr std::size_t kLargeBody = 1u << 20;
constexpr std::size_t kMaxLargeUploads = 2;
// A read that stalls this long ends the connection.
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kExitGrace = std::chrono::milliseconds(200);
// The type of a command body that is raw bytes.
constexpr std::string_view kBytesType = "application/octet-stream";

// Bodies go out as they are. Given a whole body, the HTTP library
// compresses it for a client that accepts brotli, at brotli's slowest
// level: over loopback that took longer than sending the bytes (over half a
// second for the front end's script, a good part of every page image). A
// body of known length handed over as a provider is sent uncompressed.
void set_body(httplib::Response& res, std::string body, std::string_view type) {
  if (body.empty()) return res.set_content(std::string(), std::string(type));
  auto held = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(held->size(), std::string(type),
                           [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(held->data() + offset, length);
                           });
}

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  set_body(res, std::string(text), "text/plain; charset=utf-8");
}

// A command's (or a bridge endpoint's) error: 400 with {"code", "message"}.
void answer_error(httplib::Response& res, const Answer& answer) {
  res.status = 400;
  set_body(res, error_json(answer.code, answer.text), "application/json");
}

// Refused before the body was read: the connection cannot be reused, as the
// unread body would be taken for the next request.
httplib::Server::HandlerResponse refuse_and_close(httplib::Response& res, int status, std::string_view text) {
  refuse(res, status, text);
  res.set_header("Connection", "close");
  return httplib::Server::HandlerResponse::Handled;
}

// Starts a thread per connection while fewer than the cap are running;
// beyond it, connections wait for a thread to become free.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
  ~ConnectionThreads() override = default;

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    // An idle thread that was woken for an earlier job still counts as
    // idle until it takes it, so compare with the jobs waiting, not zero.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    } else {
      wake_.notify_one();
    }
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// A slot for reading one large body; released when the handler ends.
class UploadSlot {
 public:
  explicit UploadSlot(std::atomic<std::size_t>& in_use) : in_use_(in_use) {}
  ~UploadSlot() {
    if (held_) in_use_.fetch_sub(1);
  }
  UploadSlot(const UploadSlot&) = delete;
  UploadSlot& operator=(const UploadSlot&) = delete;

  bool acquire() {
    if (held_) return true;
    std::size_t n = in_use_.load();
    while (n < kMaxLargeUploads) {
      if (in_use_.compare_exchange_weak(n, n + 1)) return held_ = true;
    }
    return false;
  }

 private:
  std::atomic<std::size_t>& in_use_;
  bool held_ = false;
};

std::uint64_t declared_length(const httplib::Request& req) {
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// The HTTP status of a page image that cannot be served; the body says why
// in the words the render commands use.
int page_image_status(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidArgument: return 400;
    case ErrorCode::kNoDocument:
    case ErrorCode::kNotFound: return 404;
    default: return 500;
  }
}

bool is_command_path(const std::string& path) {
  return path.starts_with("/ipc/") || path.starts_with("/test/") || path.starts_with("/bridge/");
}

}  // namespace

std::string random_token() {
  // The random source fails only before the system has gathered enough
  // entropy, early in its start; a token must not be weaker for it.
  auto bytes = engine::crypto::random_bytes(32);
  while (!bytes) bytes = engine::crypto::random_bytes(32);
  std::string out;
  for (unsigned char b : *bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Bridge::Bridge(const AppContext& context, AppState& state, Runtime& runtime, BridgeOptions options)
    : context_(context),
      state_(state),
      runtime_(runtime),
      options_(options),
      server_(std::make_unique<httplib::Server>()),
      token_(random_token()),
      in_page_dialogs_([this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }) {
  operations_ = std::make_unique<ShellOperations>(
      context_,
      [this](const DialogRequest& request) {
        // As in the desktop window, a proposed name goes beside the open document.
        if (options_.test_hooks) return next_dialog_answer();
        const std::optional<std::string> document = *state_.file_path->lock();
        return in_page_dialogs_.ask(request, document);
      },
      nullptr);
}

Bridge::~Bridge() {
  in_page_dialogs_.stop();
  if (server_) server_->stop();
  guard_.stop();
}

bool Bridge::bind() {
  server_->new_task_queue = [] { return new ConnectionThreads(kMaxBridgeThreads); };
  server_->set_payload_max_length(kMaxRequestBody);
  server_->set_read_timeout(kReadTimeout);
  install_routes();
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) guard_.start(port_);
  return port_ > 0;
}

std::string Bridge::url() const { return fmt::format("http://127.0.0.1:{}/#token={}", port_, token_); }

int Bridge::run() {
  server_->listen_after_bind();
  return exit_code_.load();
}

bool Bridge::listening() const { return server_->is_running(); }

void Bridge::exit(int code) {
  // Once only: a second stop thread could outlive the server it stops.
  if (stopping_.exchange(true)) return;
  exit_code_ = code;
  // A waiting dialog holds a server thread that stopping would wait for.
  in_page_dialogs_.stop();
  {
    std::lock_guard lock(subscribers_mutex_);
    for (auto& s : subscribers_) {
      std::lock_guard sl(s->mutex);
      s->closed = true;
      s->wake.notify_all();
    }
  }
  // Stopping from a handler thread would wait for that very thread; hand it
  // to a thread of its own.
  std::thread([server = server_.get()] {
    // Let the answer to exit_app itself go out first.
    std::this_thread::sleep_for(kExitGrace);
    server->stop();
  }).detach();
}

void Bridge::emit(std::string_view event, std::string payload_json) {
  std::string message = fmt::format("event: {}\ndata: {}\n\n", event, payload_json);
  std::lock_guard lock(subscribers_mutex_);
  for (auto& s : subscribers_) {
    std::lock_guard sl(s->mutex);
    if (s->messages.size() >= kMaxQueuedEvents) s->messages.pop_front();
    s->messages.push_back(message);
    s->wake.notify_all();
  }
}

json::Value Bridge::next_dialog_answer() {
  std::lock_guard lock(dialog_mutex_);
  if (dialog_answers_.empty()) return nullptr;
  auto answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

bool Bridge::host_and_origin_ok(const std::string& host, const std::string& origin) const {
  // A page on another site that resolves its own name to 127.0.0.1 still
  // sends its own Host and Origin, so both must name this server.
  const std::string a = fmt::format("127.0.0.1:{}", port_);
  const std::string b = fmt::format("localhost:{}", port_);
  if (host != a && host != b) return false;
  return origin.empty() || origin == "http://" + a || origin == "http://" + b;
}

bool Bridge::token_ok(std::string_view given) const { return same_secret(given, token_); }

void Bridge::install_routes() {
  // Runs once the header is in and before any body is read, so a caller
  // without the token cannot make the bridge read or hold its body.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The guard has cut this connection while its header came in: nothing
    // can be answered on it, so nothing runs (the client sends it again).
    if (!guard_.request_started(req.remote_port)) return refuse_and_close(res, 503, "connection closed");
    if (!host_and_origin_ok(req.get_header_value("Host"), req.get_header_value("Origin")))
      return refuse_and_close(res, 403, "forbidden");
    if (is_command_path(req.path) && !token_ok(req.get_header_value(std::string(kTokenHeader))))
      return refuse_and_close(res, 403, "forbidden");
    if ((req.path == "/events" || req.path == kPageImagePath) && !token_ok(req.get_param_value("token")))
      return refuse_and_close(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Called once the answer has been written, whatever it was.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    guard_.request_ended(req.remote_port);
  });

  server_->Post(R"(/ipc/([A-Za-z0-9_:]{1,64}))", [this](const httplib::Request& req, httplib::Response& res,
                                                        const httplib::ContentReader& content) {
    UploadSlot slot(large_uploads_);
    // Refused here rather than by the reader, which would first read the
    // whole body to throw it away.
    if (declared_length(req) > kMaxRequestBody) {
      refuse_and_close(res, 413, "Request body too large");
      return;
    }
    if (declared_length(req) > kLargeBody && !slot.acquire()) {
      refuse_and_close(res, 503, "Too many large requests at once; try again");
      return;
    }
    std::string body;
    bool too_many = false;
    const bool complete = content([&](const char* data, std::size_t length) {
      // A chunked body tells its size only as it arrives.
      if (body.size() + length > kLargeBody && !slot.acquire()) {
        too_many = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (too_many) {
      refuse_and_close(res, 503, "Too many large requests at once; try again");
      return;
    }
    // Over the size limit (the reader has set 413 before reading), or cut
    // off: the command must not run with what arrived.
    if (!complete) {
      const bool too_large = res.status == 413;
      refuse_and_close(res, too_large ? 413 : 400, too_large ? "Request body too large" : "Incomplete request body");
      return;
    }
    std::string name = req.matches[1];
    // A dropped file comes as it is, not as JSON text of its byte values.
    const bool raw = req.get_header_value("Content-Type") == kBytesType;
    if (body.empty() && !raw) body = "{}";
    auto respond = [&res](const Answer& answer) {
      if (answer.ok) {
        set_body(res, answer.text, "application/json");
      } else {
        answer_error(res, answer);
      }
    };
    if (ShellOperations::is_shell_operation(name))
      return respond(operations_->call(name, raw ? "{}" : body, kMainWindowLabel, true));
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call call;
    call.name = name;
    if (raw) {
      call.bytes_payload = true;
      call.bytes = std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end());
      std::string().swap(body);
    } else {
      call.payload_json = std::move(body);
    }
    call.window = shared_from_this();
    call.respond = [promise](Answer answer) { promise->set_value(std::move(answer)); };
    if (!dispatch_command(state_, runtime_, std::move(call))) return refuse(res, 404, command_not_found_text(name));
    respond(future.get());
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subscribers_mutex_);
      subscribers_.push_back(sub);
      if (subscribers_.size() > kMaxEventStreams) {
        // The stream's thread sees the mark at its next wake and ends.
        const auto& oldest = subscribers_.front();
        std::lock_guard sl(oldest->mutex);
        oldest->closed = true;
        oldest->wake.notify_all();
        subscribers_.erase(subscribers_.begin());
      }
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mutex);
          sub->wake.wait_for(lock, kEventKeepAlive, [&] { return sub->closed || !sub->messages.empty(); });
          if (sub->closed) return false;
          std::string out = sub->messages.empty() ? std::string(": keep-alive\n\n") : std::string();
          while (!sub->messages.empty()) {
            out += sub->messages.front();
            sub->messages.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) {
          std::lock_guard lock(subscribers_mutex_);
          std::erase(subscribers_, sub);
        });
  });

  // A page as the viewer shows it, PNG bytes from the render cache. The
  // address names the viewer's version of the document, so the browser may
  // keep the image for as long as it likes.
  server_->Get(std::string(kPageImagePath), [this](const httplib::Request& req, httplib::Response& res) {
    const std::size_t mark = req.target.find('?');
    auto request = parse_page_image_query(mark == std::string::npos ? std::string_view()
                                                                    : std::string_view(req.target).substr(mark + 1));
    CommandResult<std::string> png = request ? CommandResult<std::string>() : std::unexpected(request.error());
    if (request) {
      std::promise<CommandResult<std::string>> promise;
      auto future = promise.get_future();
      page_image_png(state_, runtime_, std::move(*request),
                     [&promise](CommandResult<std::string> result) { promise.set_value(std::move(result)); });
      png = future.get();
    }
    if (!png) {
      res.status = page_image_status(png.error().code);
      res.set_header("Cache-Control", "no-store");
      res.set_content(error_json(png.error().code, png.error().message), "application/json");
      return;
    }
    res.set_header("Cache-Control", "private, max-age=31536000, immutable");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(*png), "image/png");
  });

  // The page's file dialog: one folder listed at a time, and its pick.
  // Both answer only while a dialog operation waits for the page.
  auto in_page = [this](Answer (InPageDialogs::*serve)(const json::Value&)) {
    return [this, serve](const httplib::Request& req, httplib::Response& res) {
      Answer answer = (in_page_dialogs_.*serve)(json::Value::parse(req.body).value_or(json::Value()));
      if (answer.ok) {
        res.set_header("Cache-Control", "no-store");
        set_body(res, answer.text, "application/json");
      } else {
        answer_error(res, answer);
      }
    };
  };
  server_->Post("/bridge/list", in_page(&InPageDialogs::list));
  server_->Post("/bridge/dialog", in_page(&InPageDialogs::answer));

  if (options_.test_hooks) {
    server_->Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      const json::Value body = json::Value::parse(req.body).value_or(json::Value());
      const json::Value* answer = body.find("answer");
      if (!answer) return refuse(res, 400, "expected {\"answer\": ...}");
      std::lock_guard lock(dialog_mutex_);
      dialog_answers_.push_back(*answer);
      set_body(res, "null", "application/json");
    });
  }

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto asset = context_.assets.serve(req.path);
    if (!asset) return refuse(res, 500, "the front end is missing from this build");
    res.set_header("Content-Security-Policy", context_.content_security_policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    set_body(res, std::move(asset->body), asset->content_type);
  });
}

}  // namespace parvela::app
