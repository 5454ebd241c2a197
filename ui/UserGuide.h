#pragma once

class QWidget;

// Help > User guide...: how to use everything the window does, in a
// window of its own beside the main one. One guide window at a time; asking
// again brings it to the front.
void showUserGuide(QWidget* owner);
