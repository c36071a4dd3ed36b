<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The English texts of the state and error keys, for the tests of NDStateTexts. -->
<TS version="2.1" language="en_US">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_JOIN_MEETING_FAILED</source>
        <translation>Joining the meeting failed. Please try again later</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_JOIN_MEETING_FAILED_WRONG_PIN</source>
        <translation>Incorrect PIN. Please enter the correct PIN and try again.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_JOIN_MEETING_FAILED_ROOM_LOCKED</source>
        <translation>The meeting you tried joining is locked. Please contact the room owner or an administrator.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE</source>
        <translation>Joining the meeting failed (meeting unavailable). Please try again later.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED</source>
        <translation>You cannot join this room since it is locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED</source>
        <translation>You cannot join this room since it is disabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_ROOM_PIN_GENERAL_ERROR</source>
        <translation>General Error. Try Again:</translation>
    </message>
</context>
</TS>
