<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_UND_LOGIN_CANCELLED</source>
        <translation>Anmeldung abgebrochen</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Anmelden</translation>
    </message>
</context>
</TS>
