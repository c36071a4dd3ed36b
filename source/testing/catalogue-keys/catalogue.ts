<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_TRANSLATED</source>
        <translation>Translated</translation>
    </message>
    <message>
        <source>APP_STRINGS_BRANDED</source>
        <translation>Branded</translation>
    </message>
    <message>
        <source>APP_STRINGS_IN_A_HEADER</source>
        <translation>In a header</translation>
    </message>
    <message>
        <source>APP_STRINGS_UNFINISHED</source>
        <translation type="unfinished">Unfinished</translation>
    </message>
    <message>
        <source>APP_STRINGS_ITSELF</source>
        <translation>APP_STRINGS_ITSELF</translation>
    </message>
</context>
<context>
    <name>Sample</name>
    <message>
        <source>APP_STRINGS_OTHER_CONTEXT</source>
        <translation>Other context</translation>
    </message>
</context>
</TS>
