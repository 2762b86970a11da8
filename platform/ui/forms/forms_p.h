#pragma once
// Private window classes of the forms runtime.

#include "platform/ui/forms/forms.h"

#include <QMainWindow>
#include <QWidget>

#include <string_view>

namespace kv::ui::forms {

class FormWindow : public QMainWindow {
public:
    explicit FormWindow(Form& form) : m_form(form) {}
    Form& form() const { return m_form; }
protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
private:
    Form& m_form;
};

class ClientArea : public QWidget {
public:
    explicit ClientArea(Form& form) : m_form(form) {}
protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
private:
    Form& m_form;
};

// Routes key, mouse and focus events of every control widget through the runtime.
class FormFilter : public QObject {
public:
    explicit FormFilter(Form& form) : m_form(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override;
private:
    bool windowKey(QEvent* event);
    Form& m_form;
};

// Lowercased: control names compare without case.
std::string lowerName(const std::string& s);
// Names that differ only in the case of ASCII letters are the same name.
bool sameName(std::string_view a, std::string_view b);

} // namespace kv::ui::forms
