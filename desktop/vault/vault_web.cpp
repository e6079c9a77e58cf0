// The vault web page view: its bridge with the page, the save before quit,
// close and release, the reload while the page is not up, and the theme.
#include "desktop/vault/vault_web.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/log.h"
#include "base/record.h"
#include "base/wire/vault.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/window.h"

namespace desktop::vault {

namespace {

// Hosts a vault's web page inside a desktop window and holds back quit, close and release until
// the page has had its chance to save. `make` waits for the page's address, `create_vault_webview`
// builds the web view, and page messages then come back through `on_vault_page_message`. Saves
// start in `request_vault_flush` and end in `finish_vault_flush`, reached on the page's answer, on
// a timeout, or directly when there is no page to ask. `page_ready_`, `pending_flush_` and
// `failed_flush_` carry the state between those steps. Palette colours become page variables, sent
// once at load and again when they differ.
constexpr std::string_view kWebLog = "quorvel_terminal::web";
constexpr uint32_t kReloads = 30;

// Steps over whole UTF-8 sequences by their lead byte, so the cut never splits a well-formed
// character: two characters of "aéb" are 1 + 2 = 3 bytes.
std::string first_chars(const std::string& text, size_t n) {
  // Counted in characters (code points), not bytes.
  size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[at]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xe  ? 3
                 : (c >> 3) == 0x1e ? 4
                                    : 1;
    // A byte that is no valid lead counts as one character, and the min keeps a sequence cut off
    // at the end from running past the text.
    at = std::min(text.size(), at + len);
    ++count;
  }
  return text.substr(0, at);
}

// Converts hue, saturation and lightness, each in 0..1, to whole red, green and blue values in
// 0..255, still held as doubles. With h 0.5, s 1 and l 0.5: c is 1, h6 is 3, x is 1 and m is 0, so
// sector 3 gives 0, 255, 255.
std::array<double, 3> hsl_channels(const ui::Hsla& col) {
  double h = col.h, s = col.s, l = col.l;
  double c = (1 - std::fabs(2 * l - 1)) * s;
  double h6 = h * 6;
  double x = c * (1 - std::fabs(std::fmod(h6, 2.0) - 1));
  double m = l - c / 2;
  int sector = static_cast<int>(std::trunc(h6));
  std::array<double, 3> rgb;
  switch (sector) {
    case 0:
    // A hue of exactly 1 lands in sector 6, which is red again, the same as hue 0.
    case 6:
      rgb = {c, x, 0};
      break;
    case 1:
      rgb = {x, c, 0};
      break;
    case 2:
      rgb = {0, c, x};
      break;
    case 3:
      rgb = {0, x, c};
      break;
    case 4:
      rgb = {x, 0, c};
      break;
    default:
      rgb = {c, 0, x};
      break;
  }
  for (auto& v : rgb) v = std::round(std::clamp(v + m, 0.0, 1.0) * 255);
  return rgb;
}

}  // namespace

std::string_view flush_reason_name(FlushReason r) {
  switch (r) {
    case FlushReason::Quit:
      return "Quit";
    case FlushReason::Close:
      return "Close";
    case FlushReason::Release:
      return "Release";
  }
  return "";
}

std::array<uint8_t, 3> vault_rgb(const ui::Hsla& c) {
  auto v = hsl_channels(c);
  return {static_cast<uint8_t>(std::clamp(v[0], 0.0, 255.0)),
          static_cast<uint8_t>(std::clamp(v[1], 0.0, 255.0)),
          static_cast<uint8_t>(std::clamp(v[2], 0.0, 255.0))};
}

// Same channels as `vault_rgb`, but as CSS text that keeps the alpha, with three decimals.
// Half-transparent black becomes "rgba(0,0,0,0.500)".
std::string vault_colour_value(const ui::Hsla& c) {
  auto v = hsl_channels(c);
  return fmt::format("rgba({},{},{},{:.3f})", static_cast<int>(v[0]), static_cast<int>(v[1]),
                     static_cast<int>(v[2]), c.a);
}

// Walks two tables of member pointers, so a further page variable needs just a row in one of them.
// The result is JSON that both theme scripts embed as a JavaScript literal.
nlohmann::ordered_json vault_theme_object(const theme::Palette& p) {
  // The desktop's roles: the window background, the panels (side panels,
  // tab strip and raised cards alike), borders, hover, the three texts.
  struct Role {
    std::string_view var;
    ui::Hsla theme::Palette::*colour;
  };
  static constexpr Role kRoles[] = {
      {"--background-primary", &theme::Palette::background},
      {"--background-primary-alt", &theme::Palette::panel},
      {"--background-secondary", &theme::Palette::panel},
      {"--background-secondary-alt", &theme::Palette::panel},
      {"--titlebar-background", &theme::Palette::panel},
      {"--status-bar-background", &theme::Palette::panel},
      {"--tab-background-active", &theme::Palette::background},
      {"--background-modifier-border", &theme::Palette::border},
      {"--background-modifier-hover", &theme::Palette::hover},
      {"--text-normal", &theme::Palette::text},
      {"--text-muted", &theme::Palette::muted_text},
      {"--text-faint", &theme::Palette::faint_text},
      {"--text-error", &theme::Palette::error},
      {"--text-warning", &theme::Palette::warning_text},
      {"--text-success", &theme::Palette::success},
  };
  // The accent as the page's hue, saturation and lightness.
  struct Part {
    std::string_view var;
    float ui::Hsla::*channel;
    float scale;
    std::string_view unit;
  };
  // Hue is scaled to degrees without a unit, the other two to percentages: h 0.5 is written as
  // "180.0" and s 0.25 as "25.0%".
  static constexpr Part kAccent[] = {
      {"--accent-h", &ui::Hsla::h, 360, ""},
      {"--accent-s", &ui::Hsla::s, 100, "%"},
      {"--accent-l", &ui::Hsla::l, 100, "%"},
  };
  base::wire::VaultTheme out{.dark = p.dark};
  for (const Role& r : kRoles) out.vars[std::string(r.var)] = vault_colour_value(p.*r.colour);
  for (const Part& a : kAccent)
    out.vars[std::string(a.var)] = fmt::format("{:.1f}{}", p.accent.*a.channel * a.scale, a.unit);
  return base::records::write(out);
}

// Leaves the theme in a global for the page to read as it starts, before there is anything to
// call.
std::string vault_theme_init_script(const theme::Palette& p) {
  return fmt::format("window.__quorvelVaultTheme={};", vault_theme_object(p).dump());
}

// The `&&` guard makes this do nothing on a document that has not defined `quorvelVault`, instead
// of raising a script error.
std::string vault_theme_push_script(const theme::Palette& p) {
  return fmt::format("window.quorvelVault&&window.quorvelVault.theme({})",
                     vault_theme_object(p).dump());
}

// Without a page origin nothing but about:blank passes. An address that yields no origin is
// refused too.
bool allow_page_navigation(const std::optional<ui::WebOrigin>& page, const std::string& address) {
  if (address == "about:blank") return true;
  auto o = ui::web_origin_of(address);
  return page && o && *o == *page;
}

void open_outside_link(const std::string& address) {
  if (address.size() < 7) return;
  if (!address.starts_with("https://") && !address.starts_with("http://") &&
      !address.starts_with("mailto:"))
    return;
  if (!ui::open_url(address)) base::log::warn(kWebLog, "open {}: {}", address, "nothing opened it");
}

ui::Entity<VaultWeb> VaultWeb::make(ui::Window& window, ui::App& app, PageTask page,
                                    VaultWebTiming timing) {
  auto view = app.make<VaultWeb>([&](Cx& cx) {
    VaultWeb v;
    v.window_ = window.handle();
    v.timing_ = std::move(timing);
    auto weak = cx.weak_entity();
    // The window's close waits for the page's save.
    v.should_close_ = window.on_should_close([weak](ui::Window&, ui::App& a) {
      // Stays true when the view is already gone, so a dead view cannot keep its window open.
      bool allow = true;
      weak.update(a, [&](VaultWeb& self, Cx& c) {
        // Read before the flush request, which may set `closing_` at once. This close is then
        // still refused, and the deferred one from `finish_vault_flush` gets through.
        allow = !self.web_view_ || self.closing_;
        if (self.web_view_ && !self.closing_) self.request_vault_flush(FlushReason::Close, c);
      });
      return allow;
    });
    v.tasks_.push_back(cx.await(
        std::move(page), [](VaultWeb& self, std::optional<base::Result<VaultPage>> answer, Cx& c) {
          // An empty answer means the task ended without a result; it is turned into an error so
          // that one path reports both.
          if (!answer) answer = std::unexpected(base::Error("stopped"));
          if (!*answer) {
            self.fail("Could not reach the machine: " + answer->error().text(), c);
            return;
          }
          self.create_vault_webview(std::move(**answer), c);
        }));
    return v;
  });
  app.update_global<OpenVaultWebs>(
      [&](OpenVaultWebs& list, ui::App&) { list.views.push_back(view.downgrade()); });
  return view;
}

// The clock can be replaced through `timing_`. It dates failed saves; the timers go through
// `cx.timer` instead.
std::chrono::steady_clock::time_point VaultWeb::now() const {
  return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

void VaultWeb::create_vault_webview(VaultPage page, Cx& cx) {
  ui::Window* window = cx.app().window(window_);
  // With the window gone there is nowhere to show a view or a failure, so this ends silently.
  if (!window) return;
  auto origin = ui::web_origin_of(page.url);
  theme::Palette palette = theme::app_palette(cx.app());
  ui::WebViewOptions o;
  o.url = page.url;
  o.background = vault_rgb(palette.background);
  o.init_script = vault_theme_init_script(palette);
  // Page texts reach the view one update each, in arrival order.
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  // Deferring keeps message handling out of the web view's own callback, and the weak handle drops
  // texts that arrive after the view has gone. Load events use the same route, so they keep their
  // order among the page's messages.
  auto deliver = [weak, app](std::string text) {
    app->defer([weak, text = std::move(text)](ui::App& a) {
      weak.update(a, [&](VaultWeb& self, Cx& c) { self.on_vault_page_message(text, c); });
    });
  };
  o.on_message = deliver;
  o.on_load_finished = [deliver] { deliver("{\"method\":\"loaded\"}"); };
  o.navigation_filter = [origin](const std::string& url, bool main_frame) {
    if (allow_page_navigation(origin, url)) return true;
    // A refused main-frame address is handed to the system; a refused one in a subframe is just
    // dropped.
    if (main_frame) open_outside_link(url);
    return false;
  };
  o.on_new_window = [](const std::string& url) { open_outside_link(url); };
  // The token is tied to the page's own origin, so without a parsed origin no header is set.
  if (page.token && origin)
    o.origin_header = ui::WebViewOptions::OriginHeader{*origin, "x-quorvel-token", *page.token};
  o.devtools = std::getenv("VAULT_DEVTOOLS") != nullptr;
  auto made = ui::WebView::create(*window, std::move(o));
  if (!made) {
    fail("Could not start the web view: " + made.error().text(), cx);
    return;
  }
  page_url_ = page.url;
  failure_text_.reset();
  web_view_ = std::move(*made);
  cx.notify();
}

void VaultWeb::on_vault_page_message(const std::string& text, Cx& cx) {
  // Parsing with exceptions off yields a discarded value for bad input, so a malformed message is
  // logged and does not throw.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    base::log::warn(kWebLog, "ipc: not JSON: {}", first_chars(text, 200));
    return;
  }
  std::vector<nlohmann::json> args;
  std::string method;
  // JSON that is not an object leaves `method` empty and falls through to the ignored case at the
  // end.
  if (j.is_object()) {
    if (auto a = j.find("args"); a != j.end() && a->is_array()) args.assign(a->begin(), a->end());
    if (auto m = j.find("method"); m != j.end() && m->is_string()) method = m->get<std::string>();
  }
  if (method == "ready") {
    if (!args.empty() && args[0].is_boolean() && args[0].get<bool>()) {
      page_ready_ = true;
      not_ready_count_ = 0;
      // A newly loaded page has only the theme from its init script, made when the view was
      // created. Forgetting the last push makes the current palette go out again.
      last_theme_script_.clear();
      push_vault_theme(cx);
      return;
    }
    page_ready_ = false;
    ++not_ready_count_;
    // Reports 1 to 30 each schedule another load; the 31st in a row gives up. A true "ready" sets
    // the count back to zero.
    if (not_ready_count_ <= kReloads) {
      timer_ = cx.timer(timing_.retry, [url = page_url_](VaultWeb& self, Cx&) {
        if (!self.web_view_ || !url) return;
        if (auto st = self.web_view_->load(*url); !st)
          base::log::warn(kWebLog, "vault page: load again: {}", st.error().text());
      });
      return;
    }
    fail(fmt::format("the vault page did not come up in {} s: qv is not answering", kReloads), cx);
    return;
  }
  if (method == "flushed") {
    // A missing or non-boolean first argument counts as a failed save.
    bool ok = !args.empty() && args[0].is_boolean() && args[0].get<bool>();
    auto reason = pending_flush_;
    pending_flush_.reset();
    // An answer that comes after the time limit finds nothing pending and is ignored.
    if (!reason) return;
    timer_ = {};
    if (ok) {
      finish_vault_flush(*reason, cx);
      return;
    }
    std::string why = args.size() >= 2 && args[1].is_string() ? args[1].get<std::string>() : "";
    base::log::error(kWebLog, "save before {} failed: {}", flush_reason_name(*reason), why);
    // The quit, close or release does not go ahead here. Asking again for the same reason soon
    // enough does, as `request_vault_flush` decides.
    failed_flush_ = {*reason, now()};
    return;
  }
  if (method == "loaded") {
    // The script's own result is only checked for errors, so whatever the page has to say comes
    // back as a message.
    run_page_script(std::string(kReadyProbe));
    return;
  }
  base::log::debug(kWebLog, "ipc: {} ignored", method);
}

// Asks the page to save and returns at once; the action itself happens later in
// `finish_vault_flush`, or right here when waiting is pointless.
void VaultWeb::request_vault_flush(FlushReason reason, Cx& cx) {
  auto failed = failed_flush_;
  // The failure is used up by the next request, whatever its reason, so it can wave through one
  // repeat at most.
  failed_flush_.reset();
  if (failed && failed->first == reason) {
    // Repeating the same request within `failed_flush_hold` goes ahead without a save, so a page
    // that cannot save does not trap the user. After the hold, the page is asked again.
    if (!web_view_ || now() - failed->second < timing_.failed_flush_hold) {
      finish_vault_flush(reason, cx);
      return;
    }
  }
  // A page that is not up could not answer, and asking would just wait out `flush_limit`.
  if (!web_view_ || !page_ready_) {
    finish_vault_flush(reason, cx);
    return;
  }
  bool was_pending = pending_flush_.has_value();
  // A newer reason replaces the pending one but shares its script and time limit. Close followed
  // by Quit sends one save and then quits.
  pending_flush_ = reason;
  if (was_pending) return;
  run_page_script(std::string(kFlushScript));
  // A page that hangs delays the action by `flush_limit` at most.
  timer_ = cx.timer(timing_.flush_limit, [](VaultWeb& self, Cx& c) {
    auto pending = self.pending_flush_;
    self.pending_flush_.reset();
    if (!pending) return;
    base::log::warn(kWebLog, "page did not answer the save before {}; going ahead",
                    flush_reason_name(*pending));
    self.finish_vault_flush(*pending, c);
  });
}

void VaultWeb::finish_vault_flush(FlushReason reason, Cx& cx) {
  switch (reason) {
    case FlushReason::Quit:
      cx.app().quit();
      break;
    case FlushReason::Close: {
      // Must be set before the deferred close runs, or the should-close hook would refuse it and
      // request another save.
      closing_ = true;
      uint64_t handle = window_;
      // Closing waits until the current update is over, and the window is looked up again by
      // handle because it may be gone by then.
      cx.app().defer([handle](ui::App& a) {
        if (ui::Window* w = a.window(handle)) w->close();
      });
      break;
    }
    case FlushReason::Release:
      // Nothing is torn down here; whoever listens for the event does that.
      cx.emit(VaultWebEvent{VaultWebEvent::Kind::Released, {}});
      break;
  }
}

void VaultWeb::fail(std::string message, Cx& cx) {
  base::log::warn(kWebLog, "vault page: {}", message);
  failure_text_ = message;
  cx.emit(VaultWebEvent{VaultWebEvent::Kind::Failed, std::move(message)});
  cx.notify();
}

void VaultWeb::run_page_script(const std::string& script) {
  if (!web_view_) return;
  ++scripts_sent_;
  web_view_->run_script(script, [](base::Result<std::string> r) {
    if (!r) base::log::warn(kWebLog, "webview script: {}", r.error().text());
  });
}

void VaultWeb::set_web_view_visible(bool visible) {
  if (web_view_) web_view_->set_visible(visible);
}

void VaultWeb::push_vault_theme(Cx& cx) {
  if (!page_ready_) return;
  std::string script = vault_theme_push_script(theme::app_palette(cx.app()));
  // `render` calls this on each draw, so comparing scripts keeps an unchanged theme from being
  // sent over and over.
  if (script == last_theme_script_) return;
  run_page_script(script);
  last_theme_script_ = std::move(script);
}

ui::AnyElement VaultWeb::render(ui::Window&, Cx& cx) {
  using namespace ui;
  push_vault_theme(cx);
  theme::Palette p = theme::app_palette(cx.app());
  Div root;
  root.id("vault-web").flex_col().size_full().bg(p.background).track_focus(focus_handle_);
  // A failure hides the page even while `web_view_` still exists; creating a view successfully
  // clears the text.
  if (web_view_ && !failure_text_) {
    root.child(web_view_element(web_view_)
                   .id("vault-web-page")
                   .flex_grow(1)
                   .flex_shrink(1)
                   .flex_basis(px(0))
                   .min_h(px(0)));
  } else {
    root.child(div()
                   .id("vault-web-message")
                   .flex_grow(1)
                   .flex_shrink(1)
                   .flex_basis(px(0))
                   .items_center()
                   .justify_center()
                   .text_size(rems(0.875f))
                   .text_color(p.muted_text)
                   .child(text(failure_text_ ? *failure_text_ : "Opening the vault\u2026")));
  }
  return root;
}

// Returns true when a view has taken over the quit, which then comes from `finish_vault_flush`,
// possibly before this returns if its page is not ready. False means no live view has a web view
// and the caller can quit itself.
bool flush_vault_webs_before_quit(ui::App& app) {
  auto* list = app.try_global<OpenVaultWebs>();
  if (!list) return false;
  // A copy, so the loop does not depend on the global list while a view's update runs.
  auto views = list->views;
  for (const auto& weak : views) {
    auto view = weak.upgrade();
    if (!view || !view->read(app).has_web_view()) continue;
    view->update(
        app, [](VaultWeb& v, VaultWeb::Cx& cx) { v.request_vault_flush(FlushReason::Quit, cx); });
    return true;
  }
  return false;
}

}  // namespace desktop::vault
