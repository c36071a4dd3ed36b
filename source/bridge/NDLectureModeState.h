// Client side of lecture mode on the bridge thread: on start it saves the layout in force, sets
// the participant limit to 1 with a presenter (0 without), tells the windows lecture mode began
// and turns the preview off; on reset it unpins the presenter, puts the saved limit back and
// tells the windows lecture mode ended. Created, driven and destroyed on the bridge thread.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

class NDNabroClientPlugIn;
class NDRequestResponse;
class NDRequestResponseConferenceLayout;
class QState;
class QStateMachine;

class NDLectureModeState : public QObject
{
    Q_OBJECT

public:
    // A lecture request names the presenter; the request is neither kept nor freed.
    NDLectureModeState(NDNabroClientPlugIn* bridge, NDRequestResponse* request,
                       QObject* parent = nullptr);
    ~NDLectureModeState() override;

    void InitializeFsm();
    bool IsBusy() const;
    bool IsWithPresenter() const;

    // The bridge's hand-overs: each deletes its object.
    void NotifyGotLayout(NDRequestResponseConferenceLayout* layout);
    void NotifyLayoutSet(NDRequestResponse* request);
    void NotifyReset(NDRequestResponse* request);
    void UpdatePresenter(NDRequestResponse* request);

    void RequestParticipantLimit(int limit);
    void RequestPreviewMode(bool on);

    QString GetPresenter() const { return presenter; }
    void SetPresenter(const QString& value) { presenter = value; }
    int GetSavedParticipantLimit() const { return savedParticipantLimit; }
    void SetSavedParticipantLimit(int value) { savedParticipantLimit = value; }
    int GetSavedDisplayPreferred() const { return savedDisplayPreferred; }
    void SetSavedDisplayPreferred(int value) { savedDisplayPreferred = value; }

Q_SIGNALS:
    void SigBeginTransitionToLecture();
    void SigGotRestoreSettings();
    void SigChangedLayout();
    void SigInLectureNoPresenter();
    void SigInLectureWithPresenter();
    void SigBeginTransitionToNonLecture();
    void SigEnd();

public Q_SLOTS:
    void OnEnteredNonLecture();
    void OnEnteredBeginTransitionToLecture();
    void OnEnteredGotRestoreSettings();
    void OnEnteredChangedLayout();
    void OnEnteredInLectureNoPresenter();
    void OnEnteredInLectureWithPresenter();
    void OnEnteredBeginTransitionToNonLecture();
    void OnEnteredEnd();

private:
    QString presenter;
    int savedParticipantLimit = 0;
    int savedDisplayPreferred = 0;
    NDNabroClientPlugIn* bridge = nullptr;
    QSharedPointer<QStateMachine> machine;
    QSharedPointer<QState> nonLecture;
    QSharedPointer<QState> beginTransitionToLecture;
    QSharedPointer<QState> gotRestoreSettings;
    QSharedPointer<QState> changedLayout;
    QSharedPointer<QState> inLectureNoPresenter;
    QSharedPointer<QState> inLectureWithPresenter;
    QSharedPointer<QState> beginTransitionToNonLecture;
    QSharedPointer<QState> end;
};
