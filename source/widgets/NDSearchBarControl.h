#pragma once
// The search field of the contact and participant searches: a magnifying glass while the text is
// blank, a clear button while it is not; a search text is reported only once typing has paused,
// clearing at once. While its owner waits for results a thin strip sweeps to and fro along its
// bottom edge. It sends nothing itself. GUI thread only.

#include <QLineEdit>
#include <QString>
#include <QTimer>

class NDImageButton;
class QPropertyAnimation;

class NDSearchBarControl : public QLineEdit
{
    Q_OBJECT

public:
    explicit NDSearchBarControl(QWidget* parent);
    ~NDSearchBarControl() override;

    // true starts the sweep from the left (again, when one runs); false stops it.
    void AnimateSearchField(bool animate);
    void SetSearchDelay(int milliseconds);
    void SetPlaceholderText(const QString& text);
    void SetParticipantSearch(bool value) { participantSearch = value; }
    bool IsParticipantSearch() const { return participantSearch; }

    // For tests and owners that lay out around the field.
    NDImageButton* GetClearButton() const { return clearButton; }
    NDImageButton* GetMagnifyingGlass() const { return magnifyingGlass; }
    QWidget* GetSearchingStrip() const { return searchingStrip; }
    QPropertyAnimation* GetAnimation() const { return animation; }
    int GetSearchDelay() const { return searchDelayTimer.interval(); }

signals:
    void SearchCleared();
    // The text as typed, spaces kept; distinct from the line edit's textChanged.
    void TextChanged(QString string);
    void ReceivedFocus(NDSearchBarControl* widget);
    void LostFocus(NDSearchBarControl* widget);

private slots:
    void OnButtonClicked();
    void OnTextEdited();
    void OnTimeout();
    void OnAnimationEnded();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool IsBlank() const { return text().trimmed().isEmpty(); }
    void ShowClearButton(bool show);
    void PositionButtons();

    NDImageButton* clearButton = nullptr;
    NDImageButton* magnifyingGlass = nullptr;
    QTimer searchDelayTimer;
    QWidget* searchingStrip = nullptr;
    QPropertyAnimation* animation = nullptr;
    bool participantSearch = false;
};
