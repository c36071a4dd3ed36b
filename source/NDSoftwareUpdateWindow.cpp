/*
 * Keeps the offer exactly as constructed; no value changes later.
 */
#include "NDSoftwareUpdateWindow.h"

NDSoftwareUpdateWindow::NDSoftwareUpdateWindow(QWidget* parent, QString newVersion,
                                               QString downloadUrl, bool newer, bool userRequested,
                                               bool guest)
    : NDWindowWidget(parent),
      newVersion(std::move(newVersion)),
      downloadUrl(std::move(downloadUrl)),
      newer(newer),
      userRequested(userRequested),
      guest(guest)
{
    SetSaveWindowBounds(false);
    // Adding to the present flags keeps those already set. Done before showing, because
    // setWindowFlags hides a visible widget.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
}

NDSoftwareUpdateWindow::~NDSoftwareUpdateWindow() = default;
