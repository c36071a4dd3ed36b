#pragma once
// The conference window: it exists for the whole run of the program and is shown when a
// conference becomes active; the client library renders video into the native window of its
// video area. GUI thread only.

#include <QRect>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

namespace Ui
{
class NDCallWindow;
}

class NDCallWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDCallWindow(QWidget* parent, NDController* controller);
    ~NDCallWindow() override;

    // The video area, a native window of its own, and its geometry.
    QWidget* GetVideoWidget() const;
    QRect GetVideoWidgetGeometry() const;
    bool IsInSingleScreenShareMode() const;
    void ShowFloatingToolbar();

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);
    void ConfigurationWindowRequested();
    void ConfigurationWindowRequestedInCall();
    void ShowMessageBox(QString text);
    void ConferenceFullScreenMode(bool fullScreen);
    void DestroyedCallWindow();

public Q_SLOTS:
    void OnFrameworkResize(uint width, uint height);
    void OnHideToolbarsWhenConfigurationShown();
    void OnHideMuteToolbarsWhenWindowDeactivate();
    // Takes the answer over.
    void OnResponse(NDRequestResponse* response);
    void OnKeyPressedOnVideoRenderWindow();

private:
    Ui::NDCallWindow* ui = nullptr;
    bool singleScreenShareMode = false;
};
