#include "desktop/ui/window.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/platform_window.h"
#include "desktop/ui/qt_convert.h"
#include "desktop/ui/text_system.h"

namespace desktop::ui {
namespace {

std::atomic<uint64_t> next_focus_id{0};
std::atomic<uint64_t> next_window_handle{0};

constexpr float kDragThreshold = 3;
constexpr auto kTooltipDelay = std::chrono::milliseconds(500);
constexpr float kLinePixels = 20;

void walk(Element& e, const std::function<void(Element&)>& f) {
  f(e);
  for (auto& c : e.children)
    if (c) walk(*c, f);
}

// Whether an element shown only while its group is hovered is shown: with
// a point, whether that point is over the group's element (hit testing);
// without, whether that element is hovered (painting).
bool group_shown(const Element& e, std::optional<Point> p) {
  for (const Element* el = &e; el; el = el->parent) {
    if (!el->interactivity || el->interactivity->shown_on_group_hover.empty()) continue;
    const std::string& name = el->interactivity->shown_on_group_hover;
    const Element* g = el->parent;
    while (g && !(g->interactivity && g->interactivity->hover_group == name)) g = g->parent;
    if (!g || !(p ? g->visible.contains(*p) : g->hovered)) return false;
  }
  return true;
}

StyleRefinement merged_state_style(const Element& e) {
  StyleRefinement r;
  if (!e.interactivity) return r;
  auto apply = [&](const std::optional<StyleRefinement>& s) {
    if (!s) return;
    if (s->background) r.background = s->background;
    if (s->border_color) r.border_color = s->border_color;
    if (s->text_color) r.text_color = s->text_color;
    if (s->opacity) r.opacity = s->opacity;
  };
  if (e.hovered) apply(e.interactivity->hover_style);
  if (e.files_dragged_over) apply(e.interactivity->files_over_style);
  if (e.dragged_over)
    for (const auto& [type, style] : e.interactivity->drag_over_styles)
      if (type == *e.dragged_over) apply(style);
  if (e.pressed) apply(e.interactivity->active_style);
  return r;
}

}  // namespace

FocusHandle::FocusHandle() : id_(++next_focus_id) {}
void FocusHandle::focus(Window& w) const {
  w.focus(*this);
}

base::Result<Window*> Window::open(App& app, const WindowOptions& options) {
  std::unique_ptr<Window> w(new Window(app, ++next_window_handle));
  auto platform = PlatformWindow::create(*w, options);
  if (!platform) return std::unexpected(platform.error());
  w->platform_ = std::move(*platform);
  w->viewport_ = w->platform_->surface_size();
  Window& added = app.add_window(std::move(w));
  added.install_menus();
  return &added;
}

Window::Window(App& app, uint64_t handle)
    : WindowChrome(*this),
      WindowPrompts(*this),
      WindowTextInput(*this),
      WindowTextSelection(*this),
      WindowFocus(*this),
      WindowTree(*this),
      app_(app),
      handle_(handle) {
  base_text_.font.family = "sans-serif";
  base_text_.font_size = 14;
}

Window::~Window() {
  if (platform_) platform_->hide();
}

void Window::invalidate() {
  dirty_ = true;
  if (platform_) platform_->request_paint();
}

void Window::on_next_frame(std::function<void(Window&, App&)> f) {
  next_frame_.push_back(std::move(f));
  invalidate();
}

void Window::resize(Size s) {
  viewport_ = s;
  invalidate();
}

void Window::attach_state(Element& e, std::string gid) {
  // Each gid is built once, straight into its element.
  e.gid = std::move(gid);
  bool scrolls = e.style.overflow_x == Overflow::Scroll || e.style.overflow_y == Overflow::Scroll;
  if (scrolls && !(e.interactivity && e.interactivity->scroll)) {
    auto& h = scroll_states_[e.gid];
    if (!h) h = make_scroll_handle();
    e.interact().scroll = h;
  }
  for (size_t i = 0; i < e.children.size(); ++i) {
    auto& c = e.children[i];
    if (!c) continue;
    std::string cg;
    cg.reserve(e.gid.size() + 2 + (c->id.empty() ? 20 : c->id.size()));
    cg += e.gid;
    cg += '/';
    if (c->id.empty()) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
      cg += '#';
      cg.append(digits, end);
    } else {
      cg += c->id;
    }
    attach_state(*c, std::move(cg));
  }
}

void Window::adopt(Element& parent, Element& child, const std::string& key) {
  attach_state(child, (parent.gid.empty() ? std::string("?") : parent.gid) + "/" + key);
}

void Window::draw() {
  dirty_ = false;
  ++frames_;
  repaintable_.clear();
  repaint_asked_.clear();
  drew_.clear();
  hits_.clear();
  deferred_.clear();
  clear_input_handlers();
  selectables_.clear();
  selecting_area_.clear();
  if (root_render_) {
    app_.update([&](App& app) { root_ = root_render_(*this, app); });
  }
  if (!root_) return;
  prepare_tree(*root_, base_text_, rem_);
  attach_state(*root_, root_->id.empty() ? "#root" : root_->id);
  LayoutContext lcx{this};
  layout_tree(*root_, {{0, 0}, viewport_}, lcx);
  prepaint_tree(*root_, root_->gid, {{0, 0}, viewport_});
  layout_deferred();
  // A prompt lies over everything, its backdrop taking every press.
  prompt_el_ = AnyElement();
  if (shown_prompt()) {
    prompt_el_ = build_prompt();
    prepare_tree(*prompt_el_, base_text_, rem_);
    attach_state(*prompt_el_, "#prompt");
    layout_tree(*prompt_el_, {{0, 0}, viewport_}, lcx);
    prepaint_tree(*prompt_el_, "#prompt", {{0, 0}, viewport_});
  }
  update_hover(mouse_);

  // Overlays: a shown tooltip and the dragged item's preview.
  tooltip_el_ = AnyElement();
  if (!tooltip_gid_.empty() && hovered_.count(tooltip_gid_)) {
    for (auto& h : hits_) {
      if (h.el->gid == tooltip_gid_ && h.el->interactivity && h.el->interactivity->tooltip) {
        auto build = h.el->interactivity->tooltip;
        app_.update([&](App& app) { tooltip_el_ = build(*this, app); });
        break;
      }
    }
    if (tooltip_el_) layout_overlay(tooltip_el_, {mouse_.x, mouse_.y + 20});
  }
  drag_el_ = AnyElement();
  if (drag_ && drag_->active && drag_->preview) {
    auto build = drag_->preview;
    app_.update([&](App& app) { drag_el_ = build(*this, app); });
    if (drag_el_) layout_overlay(drag_el_, mouse_);
  }
  TextSystem::get().end_frame();
  auto callbacks = std::move(next_frame_);
  next_frame_.clear();
  for (auto& f : callbacks) app_.update([&](App& app) { f(*this, app); });
}

void Window::layout_deferred() {
  // By index: a deferred element's content may hold more of them.
  for (size_t i = 0; i < deferred_.size(); ++i) {
    DeferredElement* d = deferred_[i].first;
    std::string gid = deferred_[i].second + "/deferred";
    AnyElement& content = d->content();
    if (!content) continue;
    prepare_tree(*content, d->text_style, d->content_rem().value_or(d->rem));
    // Events in the content bubble through the anchor's ancestors.
    content->parent = d;
    attach_state(*content, gid);
    LayoutContext lcx{this};
    Size s = measure_element(*content, std::nullopt, std::nullopt, lcx);
    // No parent holds the content to its own limits: a long list keeps its
    // maximum height (and scrolls), and none is taller than the window.
    if (auto max_w = resolve(content->style.max_width, viewport_.width, content->rem);
        max_w && s.width > *max_w)
      s = measure_element(*content, *max_w, std::nullopt, lcx);
    if (auto max_h = resolve(content->style.max_height, viewport_.height, content->rem))
      s.height = std::min(s.height, *max_h);
    s.height = std::min(s.height, viewport_.height);
    Point anchor = d->parent ? d->parent->bounds.origin : Point{0, 0};
    Point at{anchor.x + d->offset().x, anchor.y + d->offset().y};
    float x = std::clamp(at.x, 0.f, std::max(0.f, viewport_.width - s.width));
    float y = std::clamp(at.y, 0.f, std::max(0.f, viewport_.height - s.height));
    place_element(*content, {{x, y}, s}, lcx);
    prepaint_tree(*content, gid, {{0, 0}, viewport_});
  }
}

void Window::layout_overlay(AnyElement& el, Point at) {
  prepare_tree(*el, base_text_, rem_);
  LayoutContext lcx{this};
  Size s = measure_element(*el, std::nullopt, std::nullopt, lcx);
  // No parent holds an overlay to its maximum width: a tooltip of several
  // lines wraps there instead of widening.
  if (auto max_w = resolve(el->style.max_width, viewport_.width, el->rem);
      max_w && s.width > *max_w)
    s = measure_element(*el, *max_w, std::nullopt, lcx);
  float x = std::clamp(at.x, 0.f, std::max(0.f, viewport_.width - s.width));
  float y = std::clamp(at.y, 0.f, std::max(0.f, viewport_.height - s.height));
  place_element(*el, {{x, y}, s}, lcx);
  // Above everything and clipped by nothing but the window, as a repaint
  // of an area under it must know.
  walk(*el, [&](Element& e) {
    e.visible = e.bounds;
    e.paint_clip = {{0, 0}, viewport_};
  });
}

namespace {
void record_bounds(Element& e) {
  if (!e.interactivity || !e.interactivity->track_bounds) return;
  auto& rec = *e.interactivity->track_bounds;
  rec.bounds = e.bounds;
  rec.children.clear();
  for (auto& c : e.children)
    if (c) rec.children.push_back(c->bounds);
}
}  // namespace

void Window::prepaint_tree(Element& e, const std::string& gid, Bounds clip) {
  if (e.style.display == Display::None) return;
  e.paint_clip = clip;
  e.visible = e.bounds.intersect(clip);
  // An invisible element is measured for whoever tracks it, but stays out
  // of the hit list and the paint, with its children.
  record_bounds(e);
  if (e.style.invisible) {
    e.visible = Bounds{};
    return;
  }
  hits_.push_back({&e, e.visible});
  if (auto* d = dynamic_cast<DeferredElement*>(&e)) deferred_.push_back({d, gid});
  e.prepaint(*this);
  // The outermost selectable element holds the text elements inside it.
  bool opens_area = selecting_area_.empty() && e.interactivity && e.interactivity->selectable_text;
  if (opens_area) selecting_area_ = gid;
  if (!selecting_area_.empty())
    if (auto* t = dynamic_cast<TextElement*>(&e)) selectables_.push_back({selecting_area_, t});
  Bounds child_clip = clip;
  if (e.style.overflow_x != Overflow::Visible || e.style.overflow_y != Overflow::Visible) {
    const Edges& b = e.style.border_widths;
    child_clip = clip.intersect(e.bounds.inset(b.top, b.right, b.bottom, b.left));
  }
  for (auto& c : e.children) {
    if (!c) continue;
    // The child's own gid by reference: a conditional would copy it.
    if (c->gid.empty())
      prepaint_tree(*c, gid + "/?", child_clip);
    else
      prepaint_tree(*c, c->gid, child_clip);
  }
  if (opens_area) selecting_area_.clear();
}

void Window::paint_element(Element& e, PaintContext& cx) {
  if (e.style.display == Display::None || e.style.invisible || e.visible.empty()) return;
  // Nothing of it or its children can reach the area a repaint paints.
  if (painting_area_ && !e.paint_clip.intersects(*painting_area_)) return;
  if (e.interactivity && !e.interactivity->shown_on_group_hover.empty() &&
      !group_shown(e, std::nullopt))
    return;
  StyleRefinement state = merged_state_style(e);
  float opacity = state.opacity.value_or(e.style.opacity);
  bool faded = opacity < 1;
  if (faded) cx.push_opacity(opacity);
  Quad q{e.bounds,
         state.background ? state.background : e.style.background,
         e.style.border_widths,
         state.border_color.value_or(e.style.border_color),
         e.style.corner_radii,
         e.style.dashed_border};
  // Children that fill their whole box with another opaque colour paint
  // over part of this one: that part need not be filled first.
  std::vector<Bounds> holes;
  if (q.background && q.background->a >= 1 && q.corner_radii.zero() && !q.dashed &&
      e.children.size() > 0) {
    const Edges& b = e.style.border_widths;
    Bounds inner = e.bounds.inset(b.top, b.right, b.bottom, b.left);
    for (auto& c : e.children) {
      if (!c || c->style.display == Display::None || c->style.invisible || c->visible.empty() ||
          !c->style.corner_radii.zero() || c->style.dashed_border)
        continue;
      if (c->interactivity && !c->interactivity->shown_on_group_hover.empty()) continue;
      StyleRefinement cs = merged_state_style(*c);
      auto bg = cs.background ? cs.background : c->style.background;
      if (!bg || bg->a < 1 || cs.opacity.value_or(c->style.opacity) < 1) continue;
      if (to_rgba(*bg) == to_rgba(*q.background)) continue;
      Bounds hole = c->bounds.intersect(inner);
      if (!hole.empty()) holes.push_back(hole);
    }
  }
  if (holes.empty()) {
    cx.paint_box(q, e.style.shadows);
  } else {
    for (const auto& s : e.style.shadows)
      cx.paint_shadow(e.bounds, e.style.corner_radii, s.color, s.offset, s.blur, s.spread);
    cx.paint_quad_under(q, holes);
  }
  if (state.text_color) e.text_style.color = *state.text_color;
  bool clips = e.style.overflow_x != Overflow::Visible || e.style.overflow_y != Overflow::Visible;
  e.paint(cx);
  if (clips) {
    const Edges& b = e.style.border_widths;
    cx.push_clip(e.bounds.inset(b.top, b.right, b.bottom, b.left));
  }
  for (auto& c : e.children) {
    if (!c) continue;
    if (state.text_color && !c->style.text.color) c->text_style.color = *state.text_color;
    paint_element(*c, cx);
  }
  if (clips) cx.pop_clip();
  if (faded) cx.pop_opacity();
}

void Window::paint(PaintContext& cx) {
  if (!root_) return;
  paint_element(*root_, cx);
  for (auto& [d, gid] : deferred_)
    if (d->content() && group_shown(*d, std::nullopt)) paint_element(*d->content(), cx);
  if (prompt_el_) paint_element(*prompt_el_, cx);
  if (tooltip_el_) paint_element(*tooltip_el_, cx);
  if (drag_el_) paint_element(*drag_el_, cx);
}

void Window::keep_repaintable(EntityId view, Element& e) {
  repaintable_[view].push_back(&e);
}

void Window::repaint(EntityId view) {
  auto it = repaintable_.find(view);
  if (dirty_ || it == repaintable_.end()) {
    if (drew_entity(view)) invalidate();
    return;
  }
  repaint_asked_.insert(view);
  if (!platform_) return;
  for (Element* e : it->second) platform_->request_paint_area(e->bounds);
}

std::optional<Bounds> Window::prepaint_repaints() {
  if (repaint_asked_.empty()) return std::nullopt;
  auto asked = std::move(repaint_asked_);
  repaint_asked_.clear();
  std::optional<Bounds> changed;
  for (EntityId view : asked) {
    auto it = repaintable_.find(view);
    if (it == repaintable_.end()) continue;
    for (Element* e : it->second) {
      Bounds b = e->prepaint_changes(*this);
      if (b.empty()) continue;
      if (changed) {
        float l = std::min(changed->left(), b.left()), t = std::min(changed->top(), b.top());
        float r = std::max(changed->right(), b.right()),
              d = std::max(changed->bottom(), b.bottom());
        b = {{l, t}, {r - l, d - t}};
      }
      changed = b;
    }
  }
  if (!changed) return Bounds{};
  // Whole pixels, inside the surface.
  float x0 = std::max(0.f, std::floor(changed->origin.x));
  float y0 = std::max(0.f, std::floor(changed->origin.y));
  float x1 = std::min(viewport_.width, std::ceil(changed->origin.x + changed->size.width));
  float y1 = std::min(viewport_.height, std::ceil(changed->origin.y + changed->size.height));
  if (x1 <= x0 || y1 <= y0) return Bounds{};
  return Bounds{{x0, y0}, {x1 - x0, y1 - y0}};
}

void Window::paint_area(PaintContext& cx, const Bounds& area) {
  cx.push_clip(area);
  painting_area_ = area;
  paint(cx);
  painting_area_.reset();
  cx.pop_clip();
}

void Window::repaint_to(QImage& image) {
  bool same_size = image.width() == static_cast<int>(viewport_.width) &&
                   image.height() == static_cast<int>(viewport_.height);
  if (dirty_ || !root_ || !same_size) {
    render_to(image);
    return;
  }
  auto area = prepaint_repaints();
  if (!area) {
    render_to(image);
    return;
  }
  if (area->empty()) return;
  QPainter p(&image);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(qrect(*area), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  PaintContext cx(p, this);
  paint_area(cx, *area);
}

void Window::render_to(QImage& image) {
  if (dirty_ || !root_) {
    draw();
  } else {
    prepaint_repaints();  // what they change is painted below with the rest
  }
  if (image.width() != static_cast<int>(viewport_.width) ||
      image.height() != static_cast<int>(viewport_.height))
    image = QImage(static_cast<int>(viewport_.width), static_cast<int>(viewport_.height),
                   QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  PaintContext cx(p, this);
  paint(cx);
}

base::Status Window::save_png(const std::string& path) {
  QImage img;
  render_to(img);
  if (!img.save(QString::fromStdString(path), "PNG")) return base::fail("could not write " + path);
  return {};
}

// --- queries ---

std::vector<Element*> Window::hit_path(Point p) const {
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
    if (it->visible.contains(p) && group_shown(*it->el, p)) return path_to(it->el);
  return {};
}

// --- focus ---

void Window::set_focus(std::optional<uint64_t> id) {
  if (!move_focus(id)) return;
  // Keys go elsewhere now: Ctrl+C must not copy text selected before.
  if (!pressing_ && selection_) {
    selection_.reset();
  }
  invalidate();
}

// --- input ---

template <class E, class Member>
bool Window::run_phased(const std::vector<Element*>& path, Member member, const E& ev) {
  bool stopped = false;
  app_.update([&](App& app) {
    for (auto phase : {DispatchPhase::Capture, DispatchPhase::Bubble}) {
      EventContext cx(*this, app, phase);
      auto visit = [&](Element* e) {
        if (!e->interactivity) return;
        auto listeners = (*e->interactivity).*member;  // a copy: listeners may redraw
        for (auto& l : listeners)
          if (l.phase == phase && !cx.stopped()) l.fn(ev, cx);
      };
      if (phase == DispatchPhase::Capture)
        for (auto* e : path) {
          visit(e);
          if (cx.stopped()) break;
        }
      else
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
          visit(*it);
          if (cx.stopped()) break;
        }
      if (cx.stopped()) {
        stopped = true;
        return;
      }
    }
  });
  return stopped;
}

void Window::update_hover(Point p) {
  std::unordered_set<std::string> now;
  for (Element* e : hit_path(p)) {
    if (!e->gid.empty()) now.insert(e->gid);
  }
  bool restyle = false;
  std::optional<std::type_index> dragged;
  if (drag_ && drag_->active && drag_->payload) dragged = std::type_index(drag_->payload->type());
  for (auto& h : hits_) {
    const std::string& gid = h.el->gid;
    bool hov = !gid.empty() && now.count(gid);
    bool press = !gid.empty() && pressed_.count(gid);
    if (h.el->interactivity &&
        (h.el->interactivity->hover_style || h.el->interactivity->active_style ||
         !h.el->interactivity->hover_group.empty()) &&
        (hov != h.el->hovered || press != h.el->pressed))
      restyle = true;
    h.el->hovered = hov;
    h.el->pressed = press;
    std::optional<std::type_index> over = hov ? dragged : std::nullopt;
    if (h.el->interactivity && !h.el->interactivity->drag_over_styles.empty() &&
        over != h.el->dragged_over)
      restyle = true;
    h.el->dragged_over = over;
  }
  // Enter and leave: the elements drawn now whose hovering changed.
  std::vector<std::pair<std::function<void(bool, EventContext&)>, bool>> changes;
  for (auto& h : hits_) {
    if (!h.el->interactivity || h.el->interactivity->hover_changed.empty()) continue;
    const std::string& gid = h.el->gid;
    if (gid.empty()) continue;
    bool hov = now.count(gid) != 0;
    if (hov == (hovered_.count(gid) != 0)) continue;
    for (auto& f : h.el->interactivity->hover_changed) changes.emplace_back(f, hov);
  }
  hovered_ = std::move(now);
  if (!changes.empty()) {
    app_.update([&](App& app) {
      EventContext cx(*this, app, DispatchPhase::Bubble);
      for (auto& [f, hov] : changes) f(hov, cx);
    });
  }
  if (restyle && platform_) platform_->request_paint();
  // Cursor of the innermost element that sets one.
  if (platform_) {
    std::optional<int> cursor;
    for (Element* e : hit_path(p))
      if (auto c = e->cursor_at(p)) cursor = static_cast<int>(*c);
    platform_->set_cursor(cursor);
  }
}

void Window::dismiss_popups() {
  std::vector<EventListener<MouseDownEvent>> outside;
  for (auto& h : hits_)
    if (h.el->interactivity)
      for (auto& l : h.el->interactivity->mouse_down_out) outside.push_back(l);
  if (outside.empty()) return;
  MouseDownEvent ev;
  ev.position = {-1, -1};
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    for (auto& l : outside) l(ev, cx);
  });
}

void Window::dispatch_mouse_down(const MouseDownEvent& ev) {
  if (dirty_ || !root_) draw();
  mouse_ = ev.position;
  tooltip_gid_.clear();
  tooltip_timer_.cancel();
  auto path = hit_path(ev.position);
  // Presses outside an element, told first so that what they close does
  // not undo what the press itself opens.
  {
    std::vector<EventListener<MouseDownEvent>> outside;
    for (auto& h : hits_)
      if (h.el->interactivity && !h.el->interactivity->mouse_down_out.empty() &&
          std::find(path.begin(), path.end(), h.el) == path.end())
        for (auto& l : h.el->interactivity->mouse_down_out) outside.push_back(l);
    if (!outside.empty()) {
      app_.update([&](App& app) {
        EventContext cx(*this, app, DispatchPhase::Bubble);
        for (auto& l : outside) l(ev, cx);
      });
    }
  }
  if (ev.button == MouseButton::Left) start_selection(ev.position, path);
  // Focus a press gives leaves the selection it starts.
  pressing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{pressing_};
  if (path.empty()) return;
  if (ev.button == MouseButton::Left) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if ((*it)->interactivity && (*it)->interactivity->focus) {
        focus(*(*it)->interactivity->focus);
        break;
      }
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if ((*it)->interactivity && (*it)->interactivity->drag_payload) {
        drag_ = Drag{ev.position, (*it)->interactivity->drag_payload,
                     (*it)->interactivity->drag_preview, false};
        break;
      }
    }
  }
  pressed_.clear();
  for (Element* e : path) pressed_.insert(e->gid);
  last_down_ = ev;
  run_phased(path, &Interactivity::mouse_down, ev);
  update_hover(ev.position);
}

void Window::dispatch_mouse_up(const MouseUpEvent& ev) {
  if (dirty_ || !root_) draw();
  mouse_ = ev.position;
  auto path = hit_path(ev.position);
  if (drag_ && drag_->active) {
    auto drag = std::move(*drag_);
    drag_.reset();
    invalidate();
    tell_drag_moves(*drag.payload, ev.position, path, true);
    app_.update([&](App& app) {
      EventContext cx(*this, app, DispatchPhase::Bubble);
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!(*it)->interactivity) continue;
        auto drops = (*it)->interactivity->drops;
        for (auto& d : drops) {
          if (d.type == std::type_index(drag.payload->type())) {
            d.fn(*drag.payload, cx);
            return;
          }
        }
      }
    });
    pressed_.clear();
    return;
  }
  drag_.reset();
  // A drag that selected text is no click.
  bool selected = false;
  if (selection_ && selection_->dragging && ev.button == MouseButton::Left) {
    selection_->dragging = false;
    selected = selection_->anchor != selection_->focus;
    if (!selected) selection_.reset();
  }
  run_phased(path, &Interactivity::mouse_up, ev);
  // Releases anywhere, for elements that follow a press outside themselves.
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    std::vector<EventListener<MouseUpEvent>> all;
    for (auto& h : hits_)
      if (h.el->interactivity)
        for (auto& l : h.el->interactivity->mouse_up_anywhere) all.push_back(l);
    for (auto& l : all) l(ev, cx);
  });
  // A click: pressed and released over the same element.
  if (ev.button == last_down_.button && !selected) {
    app_.update([&](App& app) {
      EventContext cx(*this, app, DispatchPhase::Bubble);
      for (auto it = path.rbegin(); it != path.rend() && !cx.stopped(); ++it) {
        Element* e = *it;
        if (!e->interactivity || e->interactivity->click.empty()) continue;
        if (!pressed_.count(e->gid)) continue;
        auto clicks = e->interactivity->click;
        ClickEvent ce{last_down_, ev};
        for (auto& c : clicks)
          if (!cx.stopped()) c(ce, cx);
        if (!e->interactivity->clicks_pass_on) cx.stop_propagation();
      }
    });
  }
  pressed_.clear();
  update_hover(ev.position);
}

void Window::dispatch_mouse_move(const MouseMoveEvent& ev) {
  if (dirty_ || !root_) draw();
  mouse_ = ev.position;
  if (drag_ && !drag_->active && ev.left_pressed) {
    float dx = ev.position.x - drag_->start.x, dy = ev.position.y - drag_->start.y;
    if (std::sqrt(dx * dx + dy * dy) >= kDragThreshold) drag_->active = true;
  }
  if (drag_ && drag_->active) invalidate();
  if (selection_ && selection_->dragging && ev.left_pressed && !selection_->moved) {
    // A click's jitter selects nothing.
    float dx = ev.position.x - selection_->pressed.x, dy = ev.position.y - selection_->pressed.y;
    selection_->moved = std::sqrt(dx * dx + dy * dy) >= kDragThreshold;
  }
  if (selection_ && selection_->dragging && ev.left_pressed && selection_->moved) {
    if (auto at = selection_point(selection_->area, ev.position); at && *at != selection_->focus) {
      selection_->focus = *at;
      invalidate();
    }
  }
  auto path = hit_path(ev.position);
  if (drag_ && drag_->active) {
    auto payload = drag_->payload;
    tell_drag_moves(*payload, ev.position, path, false);
  }
  run_phased(path, &Interactivity::mouse_move, ev);
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    std::vector<EventListener<MouseMoveEvent>> all;
    for (auto& h : hits_)
      if (h.el->interactivity)
        for (auto& l : h.el->interactivity->mouse_move_anywhere) all.push_back(l);
    for (auto& l : all) l(ev, cx);
  });
  update_hover(ev.position);
  // Tooltips: the innermost hovered element that has one, after a pause.
  std::string candidate;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if ((*it)->interactivity && (*it)->interactivity->tooltip) {
      candidate = (*it)->gid;
      break;
    }
  if (candidate != tooltip_candidate_) {
    tooltip_candidate_ = candidate;
    if (!tooltip_gid_.empty()) {
      tooltip_gid_.clear();
      invalidate();
    }
    tooltip_timer_.cancel();
    if (!candidate.empty()) {
      tooltip_timer_ = app_.timer(kTooltipDelay, [this, candidate](App&) {
        if (tooltip_candidate_ == candidate) {
          tooltip_gid_ = candidate;
          invalidate();
        }
      });
    }
  }
}

void Window::dispatch_mouse_exited() {
  if (dirty_ || !root_) draw();
  mouse_ = {-1, -1};
  tooltip_candidate_.clear();
  tooltip_timer_.cancel();
  if (!tooltip_gid_.empty()) {
    tooltip_gid_.clear();
    invalidate();
  }
  update_hover(mouse_);
}

void Window::tell_drag_moves(const std::any& payload, Point at, const std::vector<Element*>& path,
                             bool ended) {
  tell_drag_overs(payload, at, path, ended);
  struct Call {
    std::function<void(const std::any&, Point, Bounds, bool, bool, EventContext&)> fn;
    Bounds bounds;
    bool over;
  };
  std::vector<Call> calls;
  std::type_index type(payload.type());
  for (auto& h : hits_) {
    if (!h.el->interactivity) continue;
    bool over = std::find(path.begin(), path.end(), h.el) != path.end();
    for (auto& l : h.el->interactivity->drag_moves)
      if (l.type == type) calls.push_back({l.fn, h.el->bounds, over});
  }
  if (calls.empty()) return;
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    for (auto& c : calls) c.fn(payload, at, c.bounds, c.over, ended, cx);
  });
}

void Window::tell_drag_overs(const std::any& payload, Point at, const std::vector<Element*>& path,
                             bool ended) {
  struct Call {
    std::function<void(const std::any&, Point, Size, bool, EventContext&)> fn;
    Point position;
    Size size;
    bool left;
  };
  std::vector<Call> calls;
  std::type_index type(payload.type());
  std::unordered_set<std::string> now;
  for (auto& h : hits_) {
    if (!h.el->interactivity || h.el->interactivity->drag_overs.empty()) continue;
    const std::string& gid = h.el->gid;
    if (gid.empty()) continue;
    bool over = !ended && std::find(path.begin(), path.end(), h.el) != path.end();
    bool was = drag_over_.count(gid) != 0;
    if (!over && !was) continue;
    if (over) now.insert(gid);
    Point local{at.x - h.el->bounds.origin.x, at.y - h.el->bounds.origin.y};
    for (auto& l : h.el->interactivity->drag_overs)
      if (l.type == type) calls.push_back({l.fn, local, h.el->bounds.size, !over});
  }
  drag_over_ = std::move(now);
  if (calls.empty()) return;
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    for (auto& c : calls) c.fn(payload, c.position, c.size, c.left, cx);
  });
}

void Window::dispatch_scroll_wheel(const ScrollWheelEvent& ev) {
  if (dirty_ || !root_) draw();
  mouse_ = ev.position;
  auto path = hit_path(ev.position);
  if (run_phased(path, &Interactivity::scroll_wheel, ev)) return;
  // The innermost scrolling element takes what it can.
  Point d = ev.in_lines ? Point{ev.delta.x * kLinePixels, ev.delta.y * kLinePixels} : ev.delta;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Element* e = *it;
    if (!e->interactivity || !e->interactivity->scroll) continue;
    auto& s = *e->interactivity->scroll;
    Point before = s.offset;
    if (e->style.overflow_y == Overflow::Scroll)
      s.offset.y = std::clamp(s.offset.y - d.y, 0.f, s.max_offset.y);
    if (e->style.overflow_x == Overflow::Scroll)
      s.offset.x = std::clamp(s.offset.x - d.x, 0.f, s.max_offset.x);
    if (!(before == s.offset)) {
      invalidate();
      return;
    }
  }
}

bool Window::dispatch_action_on(const Action& a, const std::vector<Element*>& path) {
  bool taken = false;
  app_.update([&](App& app) {
    for (auto phase : {DispatchPhase::Capture, DispatchPhase::Bubble}) {
      EventContext cx(*this, app, phase);
      auto visit = [&](Element* e) {
        if (!e->interactivity) return false;
        auto listeners = e->interactivity->actions;
        for (auto& l : listeners) {
          if (l.type != a.type_id() || l.phase != phase) continue;
          cx.reset_taken();
          l.fn(a, cx);
          if (cx.taken()) return true;
        }
        return false;
      };
      if (phase == DispatchPhase::Capture) {
        for (auto* e : path)
          if (visit(e)) {
            taken = true;
            return;
          }
      } else {
        for (auto it = path.rbegin(); it != path.rend(); ++it)
          if (visit(*it)) {
            taken = true;
            return;
          }
      }
    }
  });
  if (taken) return true;
  return app_.dispatch_global_action(a);
}

bool Window::dispatch_action(const Action& a) {
  if (dirty_ || !root_) draw();
  return dispatch_action_on(a, focus_path());
}

bool Window::dispatch_key_down(const KeyDownEvent& ev) {
  if (dirty_ || !root_) draw();
  if (shown_prompt()) {
    // A prompt is modal: Enter chooses its first answer, Escape cancels,
    // every other key stops here.
    const Modifiers& m = ev.keystroke.modifiers;
    bool plain = !m.ctrl && !m.alt && !m.shift && !m.platform;
    if (plain && ev.keystroke.key == "enter")
      answer_prompt(0);
    else if (plain && ev.keystroke.key == "escape")
      dismiss_prompt();
    return true;
  }
  {
    // Copy takes the selected text first: selecting it was the last press.
    const Modifiers& m = ev.keystroke.modifiers;
    if (ev.keystroke.key == "c" && (m.ctrl || m.platform) && !m.alt && !m.shift) {
      std::string chosen = selected_text();
      if (!chosen.empty()) {
        write_clipboard(chosen);
        return true;
      }
    }
  }
  auto path = focus_path();
  // Capture listeners first, then the keymap, then bubble listeners.
  bool stopped = false;
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Capture);
    for (auto* e : path) {
      if (!e->interactivity) continue;
      auto listeners = e->interactivity->key_down;
      for (auto& l : listeners)
        if (l.phase == DispatchPhase::Capture && !cx.stopped()) l.fn(ev, cx);
      if (cx.stopped()) {
        stopped = true;
        return;
      }
    }
  });
  if (stopped) return true;
  std::vector<KeyContext> stack;
  for (Element* e : path)
    if (e->interactivity && e->interactivity->key_context)
      stack.push_back(*e->interactivity->key_context);
  for (const KeyBinding* b : app_.keymap().match(ev.keystroke, stack)) {
    auto action = b->action->boxed_clone();  // the keymap may change while it runs
    if (dispatch_action_on(*action, path)) return true;
  }
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!(*it)->interactivity) continue;
      auto listeners = (*it)->interactivity->key_down;
      for (auto& l : listeners)
        if (l.phase == DispatchPhase::Bubble && !cx.stopped()) l.fn(ev, cx);
      if (cx.stopped()) {
        stopped = true;
        return;
      }
    }
  });
  if (stopped) return true;
  const Modifiers& m = ev.keystroke.modifiers;
  // Enter or Space clicks the focused element when it takes clicks.
  bool plain = !m.ctrl && !m.alt && !m.shift && !m.platform;
  if (plain && (ev.keystroke.key == "enter" || ev.keystroke.key == "space") && focused() &&
      !path.empty()) {
    Element* target = path.back();
    if (target->interactivity && target->interactivity->focus &&
        target->interactivity->focus->id() == *focused() && !target->interactivity->click.empty()) {
      auto clicks = target->interactivity->click;
      Point centre = target->bounds.center();
      ClickEvent ce;
      ce.down.position = centre;
      ce.up.position = centre;
      ce.keyboard = true;
      app_.update([&](App& app) {
        EventContext cx(*this, app, DispatchPhase::Bubble);
        for (auto& c : clicks)
          if (!cx.stopped()) c(ce, cx);
      });
      return true;
    }
  }
  if (!ev.text.empty() && !m.ctrl && !m.alt && !m.platform) {
    if (InputHandler* h = focused_input_handler()) {
      app_.update([&](App&) { h->replace_text_in_range(std::nullopt, ev.text); });
      return true;
    }
  }
  return false;
}

void Window::dispatch_key_up(const KeyUpEvent& ev) {
  if (dirty_ || !root_) draw();
  run_phased(focus_path(), &Interactivity::key_up, ev);
}

void Window::dispatch_modifiers_changed(const ModifiersChangedEvent& ev) {
  if (dirty_ || !root_) draw();
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    std::vector<EventListener<ModifiersChangedEvent>> all;
    for (auto& h : hits_)
      if (h.el->interactivity)
        for (auto& l : h.el->interactivity->modifiers_changed) all.push_back(l);
    for (auto& l : all) l(ev, cx);
  });
}

void Window::dispatch_file_drag(std::optional<Point> position) {
  if (dirty_ || !root_) draw();
  std::vector<Element*> path;
  if (position) path = hit_path(*position);
  bool restyle = false;
  for (auto& h : hits_) {
    bool over = std::find(path.begin(), path.end(), h.el) != path.end();
    if (h.el->interactivity && h.el->interactivity->files_over_style &&
        over != h.el->files_dragged_over)
      restyle = true;
    h.el->files_dragged_over = over;
  }
  if (restyle && platform_) platform_->request_paint();
}

void Window::dispatch_drop_paths(Point position, const std::vector<std::string>& paths) {
  dispatch_file_drag(std::nullopt);
  if (dirty_ || !root_) draw();
  auto path = hit_path(position);
  app_.update([&](App& app) {
    EventContext cx(*this, app, DispatchPhase::Bubble);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if ((*it)->interactivity && (*it)->interactivity->drop_paths) {
        auto f = (*it)->interactivity->drop_paths;
        f(paths, cx);
        return;
      }
    }
  });
}

void Window::close() {
  // Prompts still open answer nothing.
  drop_prompts();
  if (platform_) platform_->hide();
  app_.remove_window(handle_);
}

void Window::platform_resized(Size s) {
  viewport_ = s;
  invalidate();
  platform_moved();
}

}  // namespace desktop::ui
