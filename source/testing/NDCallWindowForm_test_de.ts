<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_SEARCH_FOR_PARTICIPANTS</source>
        <translation>Teilnehmer suchen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_EMAIL_INVITE_TO_THIS_CONF</source>
        <translation>Einladungen zu dieser Konferenz per E-Mail senden</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_INVITE_OTHERS_TO_THIS_CONF</source>
        <translation>Andere zu dieser Konferenz einladen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CALL_DTMF</source>
        <translation>DTMF-Tastenfeld zeigen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONTROL_MEETING</source>
        <translation>Konferenzsteuerung öffnen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_LOCK_ROOM</source>
        <translation>Raum sperren</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_BACK_TO_PARTICIPANT_LIST</source>
        <translation>Zurück zur Teilnehmerliste</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_GROUP_CHAT</source>
        <translation>Gruppenunterhaltung</translation>
    </message>
</context>
</TS>
