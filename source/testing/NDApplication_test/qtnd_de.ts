<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_STATUS_AVAILABLE</source>
        <translation>Verfügbar</translation>
    </message>
</context>
</TS>
