// Real pointer and keyboard input on an X display through the server's test extension (Xvfb has
// it): moves to points of a widget and presses and releases buttons, as a person's mouse would,
// and types keys as a person's keyboard would (to the window the X server gives the keys to: the
// one under the pointer when no window manager runs).
#pragma once

#include <gtkmm/widget.h>

#include <string>

// Xlib's Display, without Xlib's macros in every test that uses this.
struct _XDisplay;

namespace testing_support {

class XPointer {
  public:
    // Moves are given relative to `target` unless a call names another widget.
    explicit XPointer(Gtk::Widget& target);
    // False when the display is not X11 or has no test extension.
    bool available() const { return xdisplay_ != nullptr; }

    // Moves the pointer to (x, y) of the target widget (or of `widget`).
    void moveTo(double x, double y);
    void moveTo(Gtk::Widget& widget, double x, double y);
    void button(unsigned number, bool down);
    void click(double x, double y);

  private:
    Gtk::Widget& target_;
    _XDisplay* xdisplay_ = nullptr;
};

class XKeyboard {
  public:
    // The display of `widget`.
    explicit XKeyboard(Gtk::Widget& widget);
    bool available() const { return xdisplay_ != nullptr; }

    // Types `text` key by key (what the keyboard map has, with Shift where a character needs it).
    void type(const std::string& text);
    // Presses and releases the key of a key value (GDK_KEY_Return...), with Control held when
    // asked.
    void press(unsigned keyval, bool control = false);

  private:
    void key(unsigned long keysym, bool control);
    _XDisplay* xdisplay_ = nullptr;
};

}  // namespace testing_support
