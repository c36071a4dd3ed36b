<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_CALL_CHAT_SAY_SOMETHING</source>
        <translation>Nachricht senden</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH</source>
        <translation>Unterhaltung - %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CALL_PRIVATE_CHAT_USER_OFFLINE</source>
        <translation>%1 (abwesend)</translation>
    </message>
</context>
</TS>
