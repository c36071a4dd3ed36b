<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_MAINTABS_MYCONTACTS</source>
        <translation>Meine Kontakte</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_SEARCH_CONTACTS</source>
        <translation>Kontakte suchen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONTACTS_TIP_SEARCH_CONTACTS</source>
        <translation>In den Kontakten suchen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_SCHEDULE_A_MEETING</source>
        <translation>Besprechung planen</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFIGURATION</source>
        <translation>Einstellungen</translation>
    </message>
</context>
</TS>
