// Real pointer and keyboard input on an X display through the server's test extension (Xvfb has
// it): moves to points of a widget and presses and releases buttons, as a person's mouse would,
// and presses keys with modifiers held, as a person's keyboard would.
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
    // Keys go to the X window of `widget`.s window, which gets the input focus first.
    explicit XKeyboard(Gtk::Widget& window);
    bool available() const { return xdisplay_ != nullptr; }

    // Presses and releases the key of `keysym` (GDK_KEY_*) with these modifiers held
    // (GDK_CONTROL_MASK, GDK_SHIFT_MASK, GDK_ALT_MASK).
    void press(unsigned keysym, unsigned modifiers = 0);
    // Types `text` (ASCII letters, digits, punctuation and spaces) key by key.
    void type(const std::string& text);
    // Holds or lets go of the modifiers' keys.
    void hold(unsigned modifiers, bool down);

  private:
    void focusWindow();
    Gtk::Widget& window_;
    _XDisplay* xdisplay_ = nullptr;
};

}  // namespace testing_support
