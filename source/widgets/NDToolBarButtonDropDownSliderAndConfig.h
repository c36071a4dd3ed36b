#pragma once
// The level panels under the speaker and microphone buttons: a fixed picture with a vertical
// slider for the level, an energy strip behind the slider showing the live sound level, and a cog
// that asks for the configuration window. While a panel is open it asks every 300 ms for the
// energy (the microphone panel also for the volume); the call window answers through SetEnergy
// and SetLevel. GUI thread only; messages go out through direct connections.

#include <QSlider>
#include <QTimer>

#include "NDImage.h"
#include "NDImageButton.h"
#include "NDToolBarButtonDropDown.h"

class NDToolBarButtonDropDownSliderAndConfig : public NDToolBarButtonDropDown
{
    Q_OBJECT

public:
    // The speaker or microphone toolbar button as parent, or null.
    explicit NDToolBarButtonDropDownSliderAndConfig(QWidget* parent = nullptr);
    ~NDToolBarButtonDropDownSliderAndConfig() override;

    // With a toolbar button as parent: the slider enabled and no strip until an answer comes.
    void Setup() override;
    // Reports a level the user chose.
    virtual void SendLevel(int level) = 0;

    void SetKnobVisible(bool visible);
    // 0 loud (the full strip) .. 100 silent (none); values outside are drawn as the nearest end.
    void SetEnergy(int value);
    // Moves the slider to the level without reporting it back.
    void SetLevel(int value);
    int GetLevel() const;
    int GetEnergy() const;

    // Internal entries of the tests.
    QSlider* GetSlider() const { return slider; }
    NDImageButton* GetCogButton() const { return cogButton; }
    const QTimer& GetUpdateTimer() const { return updateTimer; }

public Q_SLOTS:
    void OnConfigBtnClicked();
    void OnSliderValueChange(int value);
    // One refresh.
    virtual void OnUpdateTimerTick() = 0;
    // The refresh timer runs exactly while the panel is shown.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NDImage backgroundImage;
    NDImage energyStripImage;
    QSlider* slider = nullptr;
    NDImageButton* cogButton = nullptr;
    QTimer updateTimer;
    int energy = 100;
    int level = 0;
};

class NDToolBarButtonDropDownVolume : public NDToolBarButtonDropDownSliderAndConfig
{
    Q_OBJECT

public:
    explicit NDToolBarButtonDropDownVolume(QWidget* parent = nullptr);

    void RequestLevel();
    void SendLevel(int level) override;

    // Internal entry of the tests: the ticks counted since the last volume query, shared by every
    // volume panel of the process (100 at start, so the first tick asks).
    static void SetTickCounter(int value);

public Q_SLOTS:
    // The energy every tick, the volume every 100th tick (about every 30 s).
    void OnUpdateTimerTick() override;

protected:
    // Asks for the level instead of reporting the panel active.
    void showEvent(QShowEvent* event) override;

private:
    static int tickCounter;
};

class NDToolBarButtonDropDownMic : public NDToolBarButtonDropDownSliderAndConfig
{
    Q_OBJECT

public:
    explicit NDToolBarButtonDropDownMic(QWidget* parent = nullptr);

    // The base set-up, then one refresh at once.
    void Setup() override;
    void RequestLevel();
    void SendLevel(int level) override;

public Q_SLOTS:
    // The energy and the volume every tick: an automatic level moves the slider by itself.
    void OnUpdateTimerTick() override;

protected:
    void showEvent(QShowEvent* event) override;
};
