#pragma once

#include "ui/Application.h"

#include <QObject>

// Binds a form's handler, which takes the sender, to a signal; the handler
// runs under the application's exception guard.
template <typename Sender, typename Signal, typename Form>
void bindHandler(Sender* sender, Signal signal, Form* form, void (Form::*handler)(QObject*))
{
    QObject::connect(sender, signal, form, [sender, form, handler] {
        Application::instance()->runHandler([&] { (form->*handler)(sender); });
    });
}
