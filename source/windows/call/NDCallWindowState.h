#pragma once
// What the call window remembers across its screen-sharing, layout and lecture handling: the
// geometry to go back to after a share, the last answer with the shareable screens and windows,
// the sizes, self-view mode and chat-pane state to restore after single-screen share mode, the
// layout drop-down's row and the objects that follow the top window during an application share.
// A plain object owned by the call window through a shared pointer. GUI thread only; the
// shared-pointer members each sit behind a lock of their own, and no operation holds two.

#include <QObject>
#include <QReadWriteLock>
#include <QRect>
#include <QSet>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVector>

#include "NDTopScreenWindow.h"
#include "NDWindowWatcher.h"

class NDCallWindow;
class NDRequestResponseScreenSharingAction;

// The participant limits the layout drop-down offers, in row order: row 0 is the automatic
// layout, row r >= 1 the limit at position r - 1 (0 is "no video feed"). 1000 answers "no row"
// and "no limit".
class NDLayoutLimitTable
{
public:
    static constexpr int kNone = 1000;
    // The limit the conference reports for the automatic layout.
    static constexpr int kAutomaticLimit = 32;

    NDLayoutLimitTable();

    // kNone for row 0 and for a row the drop-down does not offer (below 0, above 12).
    int GetLimitForRow(int row) const;
    // 0 for the automatic limit, the row of a listed limit, kNone for any other.
    int GetRowForLimit(int limit) const;
    bool HasLimit(int limit) const;

private:
    QSet<int> limitSet;
    QVector<int> limits;
};

// Receives a change of the top window. Abstract; no meta-object of its own.
class NDWindowChangeListener : public QObject
{
public:
    NDWindowChangeListener() = default;
    virtual void OnWindowChanged(NDTopScreenWindowPtr& window) = 0;
};

// Reports a change of the top window to the call window it was made for (not owned). The
// watcher of this platform never reports, so nothing calls it until the call window's reaction
// exists.
class NDCallWindowChangeListener : public NDWindowChangeListener
{
public:
    explicit NDCallWindowChangeListener(NDCallWindow* window) : callWindow(window) {}
    void OnWindowChanged(NDTopScreenWindowPtr& window) override;
    NDCallWindow* GetCallWindow() const { return callWindow; }

private:
    NDCallWindow* callWindow = nullptr;
};

class NDCallWindowState
{
public:
    // Saved self-view mode when nothing is saved: self view off.
    static constexpr int kSelfViewOff = 14;

    explicit NDCallWindowState(NDCallWindow* window);
    NDCallWindowState(const NDCallWindowState&) = delete;
    NDCallWindowState& operator=(const NDCallWindowState&) = delete;

    NDLayoutLimitTable layoutTable;

    QSharedPointer<QRect> GetPreviousGeometry() const;
    // Null clears it.
    void SetPreviousGeometry(QSharedPointer<QRect> geometry);
    // Stores a rectangle of its own equal to the argument.
    void SavePreviousGeometry(const QRect& geometry);

    QSharedPointer<NDRequestResponseScreenSharingAction> GetLastShareList() const;
    void SetLastShareList(QSharedPointer<NDRequestResponseScreenSharingAction> list);

    bool GetShowLectureStatus() const { return showLectureStatus; }
    void SetShowLectureStatus(bool show) { showLectureStatus = show; }
    int GetLayoutRow() const { return layoutRow; }
    void SetLayoutRow(int row) { layoutRow = row; }
    QSize GetSavedMaximumSize() const { return savedMaximumSize; }
    void SetSavedMaximumSize(QSize size) { savedMaximumSize = size; }
    QSize GetSavedMinimumSize() const { return savedMinimumSize; }
    void SetSavedMinimumSize(QSize size) { savedMinimumSize = size; }
    bool GetReopenChatPane() const { return reopenChatPane; }
    void SetReopenChatPane(bool reopen) { reopenChatPane = reopen; }
    int GetSavedSelfViewMode() const { return savedSelfViewMode; }
    void SetSavedSelfViewMode(int mode) { savedSelfViewMode = mode; }
    QString GetStoppedShareWindow() const { return stoppedShareWindow; }
    void SetStoppedShareWindow(const QString& window) { stoppedShareWindow = window; }

    QSharedPointer<NDWindowWatcher> GetTopWindowMonitor() const;
    void SetTopWindowMonitor(QSharedPointer<NDWindowWatcher> monitor);
    NDTopScreenWindowPtr GetCurrentTopWindow() const;
    void SetCurrentTopWindow(NDTopScreenWindowPtr window);
    QSharedPointer<NDWindowChangeListener> GetWindowChangeListener() const;

    int GetFirstMultiShareWindow() const { return firstMultiShareWindow; }
    void SetFirstMultiShareWindow(int windowId) { firstMultiShareWindow = windowId; }

private:
    QSharedPointer<QRect> previousGeometry;
    mutable QReadWriteLock previousGeometryLock;
    QSharedPointer<NDRequestResponseScreenSharingAction> lastShareList;
    mutable QReadWriteLock lastShareListLock;
    bool showLectureStatus = false;
    int layoutRow = 0;
    QSize savedMaximumSize{0, 0};
    QSize savedMinimumSize;
    bool reopenChatPane = false;
    int savedSelfViewMode = kSelfViewOff;
    QString stoppedShareWindow;
    QSharedPointer<NDWindowWatcher> topWindowMonitor;
    mutable QReadWriteLock topWindowMonitorLock;
    NDTopScreenWindowPtr currentTopWindow;
    mutable QReadWriteLock currentTopWindowLock;
    QSharedPointer<NDWindowChangeListener> windowChangeListener;
    mutable QReadWriteLock windowChangeListenerLock;
    int firstMultiShareWindow = 0;
};
