#pragma once
// One recent sign-in attempt of the user as the portal lists it in its welcome banner: the
// result, the address it came from and when, each as the portal wrote it.

#include <QString>

class NDLoginAttempt
{
public:
    NDLoginAttempt(const QString& result, const QString& sourceIPAddress,
                   const QString& attemptTime)
        : result(result), sourceIPAddress(sourceIPAddress), attemptTime(attemptTime)
    {
    }

    QString GetResult() const { return result; }
    void SetResult(const QString& value) { result = value; }
    QString GetSourceIPAddress() const { return sourceIPAddress; }
    void SetSourceIPAddress(const QString& value) { sourceIPAddress = value; }
    // The portal's date and time text.
    QString GetAttemptTime() const { return attemptTime; }
    void SetAttemptTime(const QString& value) { attemptTime = value; }

private:
    QString result;
    QString sourceIPAddress;
    QString attemptTime;
};
