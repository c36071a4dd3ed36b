<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_PROGRESS_STARTINGUP</source>
        <translation>Wird gestartet…</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_CANCEL</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_STATUS</source>
        <translation>Zustand </translation>
    </message>
    <message>
        <source>APP_STRINGS_CSW_CLOSE</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_USER_ERROR_BAD_STUN_SERVER</source>
        <translation>Meldung: Verbindung fehlgeschlagen (Fehler 1001)</translation>
    </message>
</context>
</TS>
