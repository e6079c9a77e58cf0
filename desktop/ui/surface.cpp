// The Qt side of a window: a top-level with the menu bar and one surface
// that the window paints and that turns Qt's input into our events.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>

#include "desktop/ui/key_convert.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/platform_window.h"
#include "desktop/ui/qt_convert.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

// The fields fill in order: control, alt, shift, meta. Qt's keypad flag is dropped here, so it
// never counts as a modifier change.
Modifiers mods(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::MetaModifier)};
}

MouseButton button(Qt::MouseButton b) {
  if (b == Qt::RightButton) return MouseButton::Right;
  if (b == Qt::MiddleButton) return MouseButton::Middle;
  return MouseButton::Left;
}

Point to_point(const QPointF& p) {
  return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}

Qt::CursorShape cursor_shape(int c) {
  switch (static_cast<Cursor>(c)) {
    case Cursor::Pointer:
      return Qt::PointingHandCursor;
    case Cursor::Text:
      return Qt::IBeamCursor;
    case Cursor::ResizeColumn:
      return Qt::SplitHCursor;
    case Cursor::ResizeRow:
      return Qt::SplitVCursor;
    case Cursor::Grab:
      return Qt::OpenHandCursor;
    default:
      return Qt::ArrowCursor;
  }
}

// Paint requests only set flags. schedule() spaces them out, post_update() turns them into Qt's
// update(), and paintEvent() resets them and paints. The input handlers convert Qt's events and
// pass them to the Window, which must outlive this widget.
class Surface final : public QWidget {
 public:
  Surface(Window& w, QWidget* parent) : QWidget(parent), window_(w) {
    frame_timer_.setSingleShot(true);
    frame_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame_timer_, &QTimer::timeout, this, [this] { post_update(); });
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Qt no longer clears the background, so paintEvent() has to fill the area it is asked for
    // before drawing on it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAcceptDrops(true);
  }

  // A paint at most once a frame: a request soon after the last paint waits
  // for the frame's end (output that streams in asks for one many times a
  // frame); one after a pause paints at once.
  void request_paint() {
    whole_ = true;
    schedule();
  }
  // A paint of the kept elements' changes, the rest of the surface kept.
  // Only the area whose pixels change is painted and sent to the screen:
  // it is known once they prepaint, on the loop's next turn (never inside
  // the update that asked).
  void request_paint_area(const Bounds&) {
    repaint_due_ = true;
    schedule();
  }

 protected:
  // Pending state is taken and reset first, so that a request made while drawing or painting is
  // kept for the next paint instead of being wiped at the end.
  void paintEvent(QPaintEvent* e) override {
    last_paint_ = std::chrono::steady_clock::now();
    QRect changed = changed_;
    changed_ = QRect();
    whole_ = false;
    // A due draw leads to the full paint below, which also covers the area just taken from
    // changed_.
    if (window_.needs_draw()) {
      window_.draw();
    } else {
      // Changes asked for since the area was sent come too.
      if (auto more = window_.prepaint_repaints(); more && !more->empty())
        changed |= qrect(*more).toAlignedRect();
      QRect asked = e->region().boundingRect();
      // The partial paint runs only if Qt asks for nothing beyond the changed area. If it asks for
      // more, as when part of the window is uncovered, the full paint runs.
      if (!changed.isEmpty() && changed.contains(asked)) {
        // Only the kept elements changed: what they change is painted
        // again, every other pixel stays; a change outside what Qt asked
        // for comes in the next paint.
        if (!asked.contains(changed)) {
          // With a changed area 200 wide and only its left 50 asked for, this paint does the 50
          // and all 200 are queued again. The next paint is then asked for the whole of it.
          changed_ = changed;
          update(changed);
        }
        QPainter p(this);
        p.fillRect(asked, Qt::white);
        PaintContext cx(p, &window_);
        window_.paint_area(cx, {{float(asked.x()), float(asked.y())},
                                {float(asked.width()), float(asked.height())}});
        return;
      }
    }
    // Reached after a draw, or when Qt asks for pixels outside the changed area, or when nothing
    // changed. Qt clips the painting to the region it asked for.
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    PaintContext cx(p, &window_);
    window_.paint(cx);
  }
  void resizeEvent(QResizeEvent*) override {
    window_.platform_resized({static_cast<float>(width()), static_cast<float>(height())});
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Double clicks are forwarded here by mouseDoubleClickEvent(), so the count is 1 or 2. Qt
    // sends a third fast press as a plain one, which counts as 1 again.
    int clicks = e->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    last_clicks_ = clicks;
    window_.dispatch_mouse_down(
        {button(e->button()), to_point(e->position()), mods(e->modifiers()), clicks});
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    window_.dispatch_mouse_up(
        {button(e->button()), to_point(e->position()), mods(e->modifiers()), last_clicks_});
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    window_.dispatch_mouse_move(
        {to_point(e->position()), e->buttons().testFlag(Qt::LeftButton), mods(e->modifiers())});
  }
  void leaveEvent(QEvent*) override { window_.dispatch_mouse_exited(); }
  void wheelEvent(QWheelEvent* e) override {
    ScrollWheelEvent ev;
    ev.position = to_point(e->position());
    ev.modifiers = mods(e->modifiers());
    // Pixel deltas are used as they are. Without them the angle counts: 120 units are one wheel
    // notch and become 3 lines, so a fine wheel's step of 40 gives 1 line.
    if (!e->pixelDelta().isNull()) {
      ev.delta = {static_cast<float>(e->pixelDelta().x()), static_cast<float>(e->pixelDelta().y())};
    } else {
      ev.in_lines = true;
      ev.delta = {e->angleDelta().x() / 120.f * 3, e->angleDelta().y() / 120.f * 3};
    }
    window_.dispatch_scroll_wheel(ev);
  }
  bool event(QEvent* e) override {
    // Every key reaches the window, Tab included, before Qt's shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
      // Accepting the override makes Qt deliver the key as an ordinary press instead of matching
      // it against shortcuts.
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
  // Returning false keeps Tab and Shift+Tab from moving the focus, and QWidget::event() then hands
  // them to keyPressEvent().
  bool focusNextPrevChild(bool) override { return false; }
  void keyPressEvent(QKeyEvent* e) override {
    // A key without a keystroke is not dispatched, but its modifiers are still compared below,
    // where a change is reported after the key itself.
    if (auto ks = keystroke_from_qt(e->key(), e->modifiers())) {
      KeyDownEvent ev{*ks, text_of(e), e->isAutoRepeat(),
                      e->modifiers().testFlag(Qt::KeypadModifier)};
      window_.dispatch_key_down(ev);
    }
    if (mods(e->modifiers()) != last_mods_) modifiers_changed(e->modifiers());
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (auto ks = keystroke_from_qt(e->key(), e->modifiers())) window_.dispatch_key_up({*ks});
    if (mods(e->modifiers()) != last_mods_) modifiers_changed(e->modifiers());
  }
  // The commit goes first, then the new composition, since one event can carry both. A commit
  // alone sends no preedit; an event with neither sends an empty one, as nothing is being composed
  // any more.
  void inputMethodEvent(QInputMethodEvent* e) override {
    if (!e->commitString().isEmpty()) window_.ime_commit(e->commitString().toStdString());
    // The caret is an index into the QString, in UTF-16 units; it stands at the end unless a
    // Cursor attribute places it.
    int caret = e->preeditString().size();
    for (const auto& a : e->attributes())
      if (a.type == QInputMethodEvent::Cursor) caret = a.start;
    if (!e->preeditString().isEmpty() || e->commitString().isEmpty())
      window_.ime_preedit(e->preeditString().toStdString(), caret);
    e->accept();
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
    if (q == Qt::ImEnabled) return window_.focused_input_handler() != nullptr;
    if (q == Qt::ImCursorRectangle) {
      if (auto b = window_.ime_cursor_bounds()) return qrect(*b).toRect();
      return QRect();
    }
    return QWidget::inputMethodQuery(q);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!e->mimeData()->hasUrls()) return;
    e->acceptProposedAction();
    window_.dispatch_file_drag(to_point(e->position()));
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (!e->mimeData()->hasUrls()) return;
    e->acceptProposedAction();
    window_.dispatch_file_drag(to_point(e->position()));
  }
  void dragLeaveEvent(QDragLeaveEvent*) override { window_.dispatch_file_drag(std::nullopt); }
  void dropEvent(QDropEvent* e) override {
    std::vector<std::string> paths;
    // URLs that are not local files are skipped; if no local path remains, the window hears of no
    // drop.
    for (const auto& u : e->mimeData()->urls())
      if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
    if (!paths.empty()) window_.dispatch_drop_paths(to_point(e->position()), paths);
    e->acceptProposedAction();
  }

 private:
  static std::string text_of(QKeyEvent* e) {
    QString t = e->text();
    // Control characters are not text: Enter gives 0x0d, Ctrl+A gives 0x01 and Delete 0x7f, and
    // each comes out as an empty string. Only the first UTF-16 unit is looked at.
    if (t.isEmpty() || t[0].unicode() < 0x20 || t[0].unicode() == 0x7f) return "";
    return t.toStdString();
  }
  void modifiers_changed(Qt::KeyboardModifiers m) {
    last_mods_ = mods(m);
    window_.dispatch_modifiers_changed({last_mods_});
  }
  void schedule() {
    // A running timer serves this request too, because post_update() reads the flags when it
    // fires.
    if (frame_timer_.isActive()) return;
    auto since = std::chrono::steady_clock::now() - last_paint_;
    // With the last paint 50 ms ago, a whole paint is posted at once, while an area waits 0 ms,
    // which means the loop's next turn. With 5.3 ms gone, both wait 10.7 ms, rounded up to 11 so
    // the timer never aims before the frame's end.
    if (since >= kFrame && whole_) {
      post_update();
    } else {
      auto wait = since >= kFrame ? std::chrono::milliseconds(0)
                                  : std::chrono::ceil<std::chrono::milliseconds>(kFrame - since);
      frame_timer_.start(int(wait.count()));
    }
  }
  void post_update() {
    // A whole paint includes the kept elements' changes, so their request is dropped. whole_
    // itself stays set until paintEvent() runs.
    if (whole_ || window_.needs_draw()) {
      repaint_due_ = false;
      update();
      return;
    }
    // The flag is cleared before prepainting, so a request raised during it is not lost.
    if (!std::exchange(repaint_due_, false)) return;
    // None asked any more: a paint since took them.
    auto changed = window_.prepaint_repaints();
    if (changed && !changed->empty()) {
      // Rounded outward to cover pixels touched only in part: an edge pair of 10.4 and 20.2
      // becomes 10 and 21.
      QRect area = qrect(*changed).toAlignedRect();
      // Added to what is there, since an earlier area may still be waiting for its paint.
      changed_ |= area;
      update(area);
    }
  }
  static constexpr std::chrono::milliseconds kFrame{16};
  // What the next paint is asked for: the whole surface, or the kept
  // elements' changes (prepainted: `changed_` is their area).
  bool whole_ = false;
  bool repaint_due_ = false;
  QRect changed_;
  Window& window_;
  int last_clicks_ = 1;
  Modifiers last_mods_;
  QTimer frame_timer_;
  std::chrono::steady_clock::time_point last_paint_{};
};

class TopLevel final : public QMainWindow {
 public:
  explicit TopLevel(Window& w) : window_(w) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps Qt from closing the window. The Window is only told of the wish,
    // and the top-level goes when QtPlatformWindow is destroyed.
    e->ignore();
    window_.platform_close_requested();
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowStateChange)
      window_.platform_activation_changed();
    QMainWindow::changeEvent(e);
  }
  void moveEvent(QMoveEvent* e) override {
    window_.platform_moved();
    QMainWindow::moveEvent(e);
  }

 private:
  Window& window_;
};

// Owns top_ through a raw pointer and deletes it; surface_ is its child widget and goes with it.
// The Window must outlive this object, because the widgets and menu handlers keep pointing to it.
class QtPlatformWindow final : public PlatformWindow {
 public:
  QtPlatformWindow(Window& w, const WindowOptions& o) : window_(w), top_(new TopLevel(w)) {
    surface_ = new Surface(w, top_);
    top_->setCentralWidget(surface_);
    top_->setWindowTitle(qstr(o.title));
    if (o.min_size.width > 0 || o.min_size.height > 0)
      top_->setMinimumSize(static_cast<int>(o.min_size.width), static_cast<int>(o.min_size.height));
    QScreen* screen = nullptr;
    if (o.display)
      for (QScreen* s : QGuiApplication::screens())
        if (screen_id(s) == *o.display) screen = s;
    if (screen) top_->setScreen(screen);
    // Set before showing, so a window that opens maximized has these bounds to return to.
    top_->setGeometry(static_cast<int>(o.bounds.origin.x), static_cast<int>(o.bounds.origin.y),
                      static_cast<int>(o.bounds.size.width),
                      static_cast<int>(o.bounds.size.height));
    if (o.show) {
      if (o.maximized)
        top_->showMaximized();
      else
        top_->show();
    }
    if (o.focus) {
      top_->activateWindow();
      surface_->setFocus();
    }
  }
  ~QtPlatformWindow() override { delete top_; }

  // Name DP-1 with serial X7 gives "DP-1:X7", without a serial just "DP-1". displays() uses the
  // same function, so its ids match the lookup in the constructor.
  static std::string screen_id(QScreen* s) {
    std::string serial = s->serialNumber().toStdString();
    return serial.empty() ? s->name().toStdString() : s->name().toStdString() + ":" + serial;
  }

  void request_paint() override { surface_->request_paint(); }
  void request_paint_area(const Bounds& area) override { surface_->request_paint_area(area); }
  Size surface_size() const override {
    return {static_cast<float>(surface_->width()), static_cast<float>(surface_->height())};
  }
  void set_title(const std::string& t) override { top_->setWindowTitle(qstr(t)); }
  std::string title() const override { return top_->windowTitle().toStdString(); }
  void activate() override {
    top_->show();
    top_->raise();
    top_->activateWindow();
    surface_->setFocus();
  }
  bool is_active() const override { return top_->isActiveWindow(); }
  void minimize() override { top_->showMinimized(); }
  bool start_system_move() override {
    QWindow* handle = top_->windowHandle();
    return handle && handle->startSystemMove();
  }
  void zoom() override {
    if (top_->isMaximized())
      top_->showNormal();
    else
      top_->showMaximized();
  }
  void toggle_fullscreen() override {
    if (top_->isFullScreen())
      top_->showNormal();
    else
      top_->showFullScreen();
  }
  bool is_fullscreen() const override { return top_->isFullScreen(); }
  bool is_maximized() const override { return top_->isMaximized(); }
  bool is_minimized() const override { return top_->isMinimized(); }
  Bounds bounds() const override {
    QRect g = top_->geometry();
    return {{static_cast<float>(g.x()), static_cast<float>(g.y())},
            {static_cast<float>(g.width()), static_cast<float>(g.height())}};
  }
  Bounds restored_bounds() const override {
    // While maximized or full screen, geometry() is the enlarged size, so the normal one is asked
    // for. If Qt has none, the rectangle is empty and the current geometry stands in.
    bool full = top_->isMaximized() || top_->isFullScreen();
    QRect g = full ? top_->normalGeometry() : top_->geometry();
    if (g.isEmpty()) g = top_->geometry();
    return {{static_cast<float>(g.x()), static_cast<float>(g.y())},
            {static_cast<float>(g.width()), static_cast<float>(g.height())}};
  }
  std::optional<std::string> display_id() const override {
    QScreen* s = top_->screen();
    if (!s) return std::nullopt;
    return screen_id(s);
  }
  std::optional<std::array<uint8_t, 16>> display_uuid() const override {
    QScreen* s = top_->screen();
    if (!s) return std::nullopt;
    return screen_uuid(s);
  }
  static std::optional<DisplayUuid> screen_uuid(QScreen* s) {
    return display_uuid_from(s->manufacturer().toStdString(), s->model().toStdString(),
                             s->serialNumber().toStdString(), s->name().toStdString());
  }
  void hide() override { top_->hide(); }
  void set_cursor(std::optional<int> c) override {
    if (c)
      surface_->setCursor(cursor_shape(*c));
    else
      surface_->unsetCursor();
  }

  void install_menus(const std::vector<Menu>& menus, const Keymap& keymap) override {
    QMenuBar* bar = top_->menuBar();
    bar->clear();
    for (const auto& m : menus) {
      QMenu* qm = bar->addMenu(qstr(m.title));
      // A native menu opening is a press outside every popup of ours.
      QObject::connect(qm, &QMenu::aboutToShow, qm, [w = &window_] { w->dismiss_popups(); });
      add_items(qm, m.items, keymap);
    }
  }

  // Walks the menus one label per level: {"File", "Open"} finds File in the bar, then Open in its
  // menu. True comes back only when the last label names an item without a submenu, which is then
  // triggered.
  bool trigger_menu(const std::vector<std::string>& labels) override {
    if (labels.empty()) return false;
    QList<QAction*> actions = top_->menuBar()->actions();
    for (size_t i = 0; i < labels.size(); ++i) {
      QAction* found = nullptr;
      // Labels are compared without the shortcut that add_items() puts behind a tab, so
      // "Open\tCtrl+O" matches "Open". Of equal labels the last one wins.
      for (QAction* a : actions)
        if (a->text().split('\t').first().toStdString() == labels[i]) found = a;
      if (!found) return false;
      if (i + 1 == labels.size()) {
        if (found->menu()) return false;
        found->trigger();
        return true;
      }
      if (!found->menu()) return false;
      actions = found->menu()->actions();
    }
    return false;
  }

  std::vector<std::string> menu_titles() const override {
    std::vector<std::string> out;
    for (QAction* a : top_->menuBar()->actions()) out.push_back(a->text().toStdString());
    return out;
  }
  // The cast comes first because a void* keeps no type: whoever turns it back into a QWidget*
  // needs it to have been made from one.
  void* surface_widget() override { return static_cast<QWidget*>(surface_); }

 private:
  void add_items(QMenu* qm, const std::vector<MenuItem>& items, const Keymap& keymap) {
    for (const auto& it : items) {
      switch (it.kind) {
        case MenuItem::Kind::Separator:
          qm->addSeparator();
          break;
        case MenuItem::Kind::SystemServices:
          // No services menu here; an empty submenu keeps the layout.
          qm->addMenu(qstr(it.label))->setEnabled(false);
          break;
        case MenuItem::Kind::Submenu:
          add_items(qm->addMenu(qstr(it.label)), it.items, keymap);
          break;
        case MenuItem::Kind::Action: {
          // Qt shows what follows a tab in the shortcut column. The action is dereferenced below,
          // so an item of this kind must have one.
          QString label = qstr(it.label);
          // The shortcut is shown, never handled by Qt: keys go through our keymap.
          if (const KeyBinding* b = keymap.binding_for(*it.action))
            label += "\t" + qstr(b->keystroke.label());
          QAction* a = qm->addAction(label);
          // Captured by copy, as the caller's items may be gone when the entry is clicked.
          auto action = it.action;
          Window* w = &window_;
          QObject::connect(a, &QAction::triggered, a, [w, action] { w->dispatch_action(*action); });
          break;
        }
      }
    }
  }

  Window& window_;
  TopLevel* top_;
  Surface* surface_;
};

}  // namespace

base::Result<std::unique_ptr<PlatformWindow>> PlatformWindow::create(Window& window,
                                                                     const WindowOptions& options) {
  // Qt ends the program when a widget is built without a QApplication, so this is checked before
  // the constructor runs and comes back as an error.
  if (!QApplication::instance()) return base::fail("no application to open a window in");
  if (QGuiApplication::screens().isEmpty()) return base::fail("no display to open a window on");
  return std::unique_ptr<PlatformWindow>(new QtPlatformWindow(window, options));
}

std::vector<DisplayInfo> displays() {
  std::vector<DisplayInfo> out;
  // Null when there is no screen, and then no entry is marked primary.
  QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens()) {
    QRect g = s->geometry();
    out.push_back({QtPlatformWindow::screen_id(s),
                   {{static_cast<float>(g.x()), static_cast<float>(g.y())},
                    {static_cast<float>(g.width()), static_cast<float>(g.height())}},
                   s == primary,
                   QtPlatformWindow::screen_uuid(s)});
  }
  return out;
}

std::optional<DisplayInfo> primary_display() {
  for (auto& d : displays())
    if (d.primary) return d;
  return std::nullopt;
}

}  // namespace desktop::ui
