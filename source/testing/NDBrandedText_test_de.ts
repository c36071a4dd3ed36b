<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_TEST_SIGN_IN</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>APP_STRINGS_TEST_LEAVE</source>
        <translation>Konferenz verlassen</translation>
    </message>
</context>
</TS>
