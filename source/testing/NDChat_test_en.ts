<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_CALL_CHAT_SAY_SOMETHING</source>
        <translation>Send a message</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH</source>
        <translation>Chat - %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CALL_PRIVATE_CHAT_USER_OFFLINE</source>
        <translation>%1 (offline)</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CHAT_MESSAGE_TOO_LONG</source>
        <translation>A message holds at most %1 characters; the rest was not added.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CHAT_MESSAGES_NOT_SENT</source>
        <translation>The connection was lost before these messages were known to reach the others; they may not have been sent:
%1</translation>
    </message>
</context>
</TS>
