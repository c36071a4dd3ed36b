<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_STATUS_AVAILABLE</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_STATUS_BUSY</source>
        <translation>Busy</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_STATUS_OFFLINE</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_AVAILABLE</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_FULL</source>
        <translation>Full</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_LOCKED</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_PINPROTECTED</source>
        <translation>PIN Protected</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_OCCUPIED</source>
        <translation>Occupied</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONTACT_LEGACY_STATUS</source>
        <translation>H.323/SIP Endpoint</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONTACT_EXTERNAL_STATUS</source>
        <translation>External</translation>
    </message>
</context>
</TS>
