<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_TEST_SIGN_IN</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>APP_STRINGS_TEST_LEAVE</source>
        <translation>Leave conference</translation>
    </message>
</context>
</TS>
