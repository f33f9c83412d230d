#include "shell/desktop/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/error_codes.h"
#include "platform/platform.h"
#include "shell/assets/assets.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/page_protocol.h"
#include "shell/desktop/worker_pool.h"

namespace zentrel::desktop {

namespace {

// Enough threads that a few slow network calls do not hold up quick ones.
constexpr size_t kWorkerThreads = 8;
constexpr size_t kMaxQueuedCalls = 256;
constexpr const char* kHandlerName = "zentrel";

bool devtoolsRequested() {
  const char* value = std::getenv("ZENTREL_DEVTOOLS");
  return value != nullptr && std::string_view(value) == "1";
}

class Shell;

// What back-end code holds: the page runtime and the window calls. Every call is handed
// to the GTK thread; once the window is closing, MainThread refuses and they do nothing.
class Runtime final : public events::ShellRuntime, public events::WindowControl {
 public:
  Runtime(std::shared_ptr<MainThread> main, Shell* shell) : main_(std::move(main)), shell_(shell) {}

  void EmitEvent(const std::string& name, const std::string& payloadsJson) override;
  void OpenURL(const std::string& url) override;
  void Quit() override;
  bool Screens(std::vector<events::Screen>& out) override;
  void Maximise() override;
  void Unmaximise() override;
  void SetSize(int width, int height) override;
  void Centre() override;

 private:
  // Runs `fn` at once on the GTK thread, else queues it there without waiting.
  void onGtkThread(std::function<void(Shell&)> fn);

  std::shared_ptr<MainThread> main_;
  // Only dereferenced on the GTK thread, by closures that MainThread runs while the shell
  // is alive (it refuses and drops them before the shell goes away).
  Shell* shell_;
};

// State of one run. Everything here is touched on the GTK thread only, except main_ and
// workers_, which are thread-safe.
class Shell {
 public:
  Shell(WindowOptions options, const OperationRegistry& registry, ShellCallbacks callbacks)
      : options_(std::move(options)), registry_(registry), callbacks_(std::move(callbacks)) {}
  ~Shell() { teardown(); }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  Status Run();

  // Window and page calls from Runtime, on the GTK thread.
  void RunScript(const std::string& script);
  void Quit();
  bool Screens(std::vector<events::Screen>& out);
  void Maximise();
  void Unmaximise();
  void SetSize(int width, int height);
  void Centre();

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  void buildWindow();
  void startLoad();
  void beginClose();
  void teardown();
  void handleCall(JSCValue* message, WebKitScriptMessageReply* reply);
  void finishCall(uint64_t id, const std::string& replyText);
  void serve(WebKitURISchemeRequest* request);
  [[nodiscard]] GdkMonitor* currentMonitor() const;

  // GLib signal and callback entry points; `data` is the Shell.
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
  static gboolean onScriptMessage(WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer data);
  static gboolean onDeleteEvent(GtkWidget* window, GdkEvent* event, gpointer data);
  static void onDestroy(GtkWidget* window, gpointer data);
  static gboolean onConfigure(GtkWidget* window, GdkEventConfigure* event, gpointer data);
  static void onScriptFinished(GObject* view, GAsyncResult* result, gpointer data);

  const WindowOptions options_;
  const OperationRegistry& registry_;
  const ShellCallbacks callbacks_;
  // The window's one signed-in session, shared by every call the page makes.
  const SessionPtr session_ = std::make_shared<Session>();

  std::shared_ptr<MainThread> main_;
  std::unique_ptr<WorkerPool> workers_;
  events::Context context_;

  WebKitWebContext* webContext_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  GtkWidget* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;
  bool closing_ = false;
  bool domReadyDone_ = false;
  bool loopRunning_ = false;
  // A size asked for by SetSize that the window has not reported yet (see Centre).
  std::optional<std::pair<int, int>> requestedSize_;
  std::map<uint64_t, PendingReply> replies_;
  uint64_t nextReplyId_ = 1;
};

// ---- Runtime

void Runtime::onGtkThread(std::function<void(Shell&)> fn) {
  Shell* shell = shell_;
  auto call = [shell, fn = std::move(fn)] { fn(*shell); };
  if (main_->IsCurrent()) {
    main_->Run(call);
  } else {
    main_->Post(call);
  }
}

void Runtime::EmitEvent(const std::string& name, const std::string& payloadsJson) {
  if (main_->IsClosed()) return;
  Result<std::string> script = EventScript(name, payloadsJson);
  if (!script.ok()) {
    g_warning("desktop shell: event dropped: %s", script.error().Message().c_str());
    return;
  }
  // Queued even on the GTK thread, so that events keep their order with other calls.
  Shell* shell = shell_;
  main_->Post([shell, text = std::move(script).value()] { shell->RunScript(text); });
}

void Runtime::OpenURL(const std::string& url) {
  if (main_->IsClosed()) return;
  Status status = platform::OpenInSystemBrowser(url);
  if (!status.ok()) g_warning("desktop shell: %s", status.error().Message().c_str());
}

void Runtime::Quit() {
  // Always queued: Quit from inside a callback must not close the window under it.
  Shell* shell = shell_;
  main_->Post([shell] { shell->Quit(); });
}

bool Runtime::Screens(std::vector<events::Screen>& out) {
  std::vector<events::Screen> screens;
  bool ok = false;
  Shell* shell = shell_;
  if (!main_->Run([&] { ok = shell->Screens(screens); })) return false;
  if (ok) out = std::move(screens);
  return ok;
}

void Runtime::Maximise() {
  onGtkThread([](Shell& s) { s.Maximise(); });
}

void Runtime::Unmaximise() {
  onGtkThread([](Shell& s) { s.Unmaximise(); });
}

void Runtime::SetSize(int width, int height) {
  onGtkThread([width, height](Shell& s) { s.SetSize(width, height); });
}

void Runtime::Centre() {
  onGtkThread([](Shell& s) { s.Centre(); });
}

// ---- Shell: start and stop

Status Shell::Run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error("cannot start the desktop window: no display could be opened");
  }
  main_ = std::make_shared<MainThread>();
  workers_ = std::make_unique<WorkerPool>(kWorkerThreads, kMaxQueuedCalls);
  auto runtime = std::make_shared<Runtime>(main_, this);
  context_ =
      std::make_shared<const events::ShellContext>(events::ShellContext{runtime, runtime, runtime});

  buildWindow();
  if (callbacks_.startup) callbacks_.startup(context_);
  if (window_ == nullptr) return Ok();  // closed during start-up

  gtk_widget_show_all(window_);
  startLoad();
  loopRunning_ = true;
  gtk_main();
  loopRunning_ = false;
  teardown();
  return Ok();
}

void Shell::buildWindow() {
  // A context of our own per run, so that the scheme and its security flags belong to
  // this window only.
  webContext_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(webContext_, "app", &Shell::onSchemeRequest, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  contentManager_ = webkit_user_content_manager_new();
  // Connected before registering, so that no message can arrive unhandled.
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(&Shell::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_,
                                                                         kHandlerName, nullptr);
  if (!options_.userScript.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        options_.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_,
                                       "user-content-manager", contentManager_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // window.open and target=_blank links only ever reach the system browser (decide-policy
  // below), so they need not wait for a click: a link opened after an awaited operation
  // call has lost its user gesture and would otherwise be dropped without a word.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (devtoolsRequested()) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  GdkRGBA background = {options_.red / 255.0, options_.green / 255.0, options_.blue / 255.0,
                        options_.alpha};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::onCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::onLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::onWebProcessTerminated),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry hints = {};
  hints.min_width = options_.minWidth;
  hints.min_height = options_.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::onDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Shell::onDestroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Shell::onConfigure), this);
}

void Shell::startLoad() {
  std::string_view start = options_.startPath;
  if (!start.empty() && start.front() == '/') start.remove_prefix(1);
  std::string uri(kPageOrigin);
  uri += start;
  webkit_web_view_load_uri(view_, uri.c_str());
}

// First step of closing, whichever way it comes (user, Quit, destroy): from here on the
// runtime does nothing, then App gets its shutdown call.
void Shell::beginClose() {
  if (closing_) return;
  closing_ = true;
  // Closing MainThread first also releases any thread blocked in a window call, so that
  // shutdown can safely wait for other threads.
  main_->Close();
  if (callbacks_.shutdown) callbacks_.shutdown(context_);
}

void Shell::teardown() {
  if (main_) main_->Close();
  // Running operations finish; their replies are refused by the closed MainThread.
  if (workers_) workers_->Stop();
  for (auto& [id, pending] : replies_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies_.clear();
  if (window_ != nullptr) {
    beginClose();
    gtk_widget_destroy(window_);
  }
  if (contentManager_ != nullptr) {
    g_object_unref(contentManager_);
    contentManager_ = nullptr;
  }
  if (webContext_ != nullptr) {
    g_object_unref(webContext_);
    webContext_ = nullptr;
  }
}

gboolean Shell::onDeleteEvent(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer data) {
  static_cast<Shell*>(data)->beginClose();
  return FALSE;  // let GTK destroy the window
}

void Shell::onDestroy(GtkWidget* /*window*/, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  self->beginClose();
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->loopRunning_) gtk_main_quit();
}

gboolean Shell::onConfigure(GtkWidget* /*window*/, GdkEventConfigure* /*event*/, gpointer data) {
  static_cast<Shell*>(data)->requestedSize_.reset();
  return FALSE;
}

void Shell::Quit() {
  if (!closing_ && window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

// ---- Page loading and navigation

void Shell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell*>(data)->serve(request);
}

namespace {

void respond(WebKitURISchemeRequest* request, guint status, std::string_view mimeType,
             GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  std::string type(mimeType);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, where fetch() callers look for it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void Shell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> path;
  if (uri != nullptr && IsOwnPage(uri)) path = DecodeRequestPath(rawPath ? rawPath : "");

  if (path && !options_.inlineStartPage.empty()) {
    std::string_view start = options_.startPath;
    if (!start.empty() && start.front() == '/') start.remove_prefix(1);
    if (*path == start) {
      const std::string& page = options_.inlineStartPage;
      GBytes* body = g_bytes_new(page.data(), page.size());
      respond(request, 200, "text/html", body);
      g_bytes_unref(body);
      return;
    }
  }
  const assets::Asset* asset = path ? assets::FindAsset(*path) : nullptr;
  if (asset == nullptr) {
    static constexpr std::string_view kNotFound = "Not found";
    GBytes* body = g_bytes_new_static(kNotFound.data(), kNotFound.size());
    respond(request, 404, "text/plain", body);
    g_bytes_unref(body);
    return;
  }
  // The embedded data lives for the whole process: no copy.
  GBytes* body = g_bytes_new_static(asset->data.data(), asset->data.size());
  respond(request, 200, asset->mimeType, body);
  g_bytes_unref(body);
}

namespace {

std::string targetOf(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// Where a link that may not load in the view goes: other sites to the system browser,
// our own pages and blank windows nowhere.
void openOutside(const std::string& target) {
  if (target.empty() || IsOwnPage(target) || target.rfind("about:", 0) == 0) return;
  Status status = platform::OpenInSystemBrowser(target);
  if (!status.ok()) g_warning("desktop shell: %s", status.error().Message().c_str());
}

}  // namespace

// Nothing but our own pages ever loads in this view, since they can call the program;
// and there is only ever this one window.
gboolean Shell::onDecidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  std::string target = targetOf(webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsOwnPage(target)) return FALSE;
  webkit_policy_decision_ignore(decision);
  openOutside(target);
  return TRUE;
}

// window.open asks for a new view here rather than through decide-policy.
GtkWidget* Shell::onCreate(WebKitWebView* /*view*/, WebKitNavigationAction* action,
                           gpointer /*data*/) {
  openOutside(targetOf(action));
  return nullptr;
}

void Shell::onLoadChanged(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->domReadyDone_ || self->closing_) return;
  self->domReadyDone_ = true;
  if (self->callbacks_.domReady) self->callbacks_.domReady(self->context_);
}

void Shell::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->closing_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A till with a dead page is unusable: load it again.
  g_warning("desktop shell: the page's process ended (%s); reloading",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

// ---- Bridge

gboolean Shell::onScriptMessage(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell*>(data)->handleCall(message, reply);
  return TRUE;
}

namespace {

void replyNow(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

void Shell::handleCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (closing_ || view_ == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "the program is closing");
    return;
  }
  // The page in the view is checked on every call: only our own origin may run operations.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !IsOwnPage(uri)) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call the program");
    return;
  }
  JSCContext* jsContext = jsc_value_get_context(message);
  char* json = jsc_value_to_json(message, 0);
  Result<BridgeRequest> request = ParseBridgeRequest(json != nullptr ? json : "");
  g_free(json);
  if (!request.ok()) {
    replyNow(reply, jsContext, ErrorReplyText(request.error().Message(), errcode::kBadArguments));
    return;
  }

  uint64_t id = nextReplyId_++;
  replies_[id] =
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsContext))};
  const OperationRegistry* registry = &registry_;
  std::shared_ptr<MainThread> main = main_;
  bool queued = workers_->Submit(
      [this, registry, main, id, session = session_, call = std::move(request).value()] {
        std::string text;
        try {
          text = ReplyText(registry->Call(call.op, std::string_view(call.argsJson), session));
        } catch (const std::exception& e) {
          text = ErrorReplyText(Format("%s failed: %s", call.op.c_str(), e.what()), errcode::kInternal);
        }
        main->Post([this, id, text = std::move(text)] { finishCall(id, text); });
      });
  if (!queued) finishCall(id, ErrorReplyText("the program is busy; please try again", errcode::kBusy));
}

void Shell::finishCall(uint64_t id, const std::string& replyText) {
  auto it = replies_.find(id);
  if (it == replies_.end()) return;
  PendingReply pending = it->second;
  replies_.erase(it);
  replyNow(pending.reply, pending.context, replyText);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// ---- Events and window calls

void Shell::RunScript(const std::string& script) {
  if (closing_ || view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, &Shell::onScriptFinished, nullptr);
}

void Shell::onScriptFinished(GObject* view, GAsyncResult* result, gpointer /*data*/) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    // Usually a page that is reloading; the event is lost either way.
    g_warning("desktop shell: event script failed: %s", error->message);
    g_error_free(error);
  }
}

GdkMonitor* Shell::currentMonitor() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  GdkMonitor* monitor =
      gdkWindow != nullptr ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

bool Shell::Screens(std::vector<events::Screen>& out) {
  if (closing_ || window_ == nullptr) return false;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  GdkMonitor* current =
      gdkWindow != nullptr ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
  int count = gdk_display_get_n_monitors(display);
  out.clear();
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    events::Screen screen;
    screen.width = geometry.width * scale;
    screen.height = geometry.height * scale;
    screen.logicalWidth = geometry.width;
    screen.logicalHeight = geometry.height;
    screen.isCurrent = monitor == current;
    screen.isPrimary = gdk_monitor_is_primary(monitor) != FALSE;
    out.push_back(screen);
  }
  return !out.empty();
}

void Shell::Maximise() {
  if (!closing_ && window_ != nullptr) gtk_window_maximize(GTK_WINDOW(window_));
}

void Shell::Unmaximise() {
  if (!closing_ && window_ != nullptr) gtk_window_unmaximize(GTK_WINDOW(window_));
}

void Shell::SetSize(int width, int height) {
  if (closing_ || window_ == nullptr || width <= 0 || height <= 0) return;
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  requestedSize_ = {width, height};
}

void Shell::Centre() {
  if (closing_ || window_ == nullptr) return;
  GdkMonitor* monitor = currentMonitor();
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // A mapped window reports its old size until the window system confirms a resize, so a
  // size just asked for by SetSize is the one to centre.
  int width = 0;
  int height = 0;
  if (requestedSize_) {
    std::tie(width, height) = *requestedSize_;
  } else {
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  }
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
}

}  // namespace

Status RunDesktopShell(const WindowOptions& options, const OperationRegistry& registry,
                       const ShellCallbacks& callbacks) {
  Shell shell(options, registry, callbacks);
  return shell.Run();
}

}  // namespace zentrel::desktop
