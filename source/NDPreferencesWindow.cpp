/*
 * A bare QMainWindow; the controller passed in is not kept.
 */
#include "NDPreferencesWindow.h"

NDPreferencesWindow::NDPreferencesWindow(QWidget* parent, NDController*) : QMainWindow(parent) {}

NDPreferencesWindow::~NDPreferencesWindow() = default;
