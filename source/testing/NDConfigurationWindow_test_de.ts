<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QTND</name>
    <message>
        <source>APP_STRINGS_CASW_TITLE</source>
        <translation>Konfiguration und Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTB_SHOW_CONFERENCE_STATUS</source>
        <translation>Konferenzstatus anzeigen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTB_GENERATE_DIAGNOSTICS_REPORT</source>
        <translation>Diagnosebericht erstellen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONFIGURATION_STRING_WEB_PROXY_CREDENTIALS</source>
        <translation>Web-Proxy-Anmeldedaten:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PASSWORD</source>
        <translation>Kennwort:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_USERNAME</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY</source>
        <translation>Web-Proxy:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_FROM_OS</source>
        <translation>Einstellungen des Betriebssystems verwenden</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_LOCAL</source>
        <translation>Folgende Einstellungen verwenden</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_AUTO_DETECT</source>
        <translation>Einstellungen automatisch erkennen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_CONFIG_SCRIPT</source>
        <translation>Automatisches Konfigurationsskript verwenden</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_MANUAL_PROXY_SERVER</source>
        <translation>Proxyserver verwenden</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_ADDRESS</source>
        <translation>Adresse:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PORT</source>
        <translation>Anschluss:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_LOGIN_CONFERENCING_SERVER</source>
        <translation>NabroPortal (de):</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_VALIDATE_SERVER_CERTIFICATE</source>
        <translation>Serverzertifikat prüfen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_MEDIA_PORT_RANGE</source>
        <translation>Medien-Portbereich:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_TO</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_HOME_SERVER</source>
        <translation>Heimserver:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_ALWAYS_USE_PROXY</source>
        <translation>Immer NabroProxy verwenden</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_DEVICES</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONFIGURATION_STRING_PLAYBACK</source>
        <translation>Lautsprecher</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONFIGURATION_STRING_RECORD</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_CAMERA</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVTB_SETUP</source>
        <translation>Einrichten</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_MIC_GAIN_CONTROL</source>
        <translation>Mikrofonpegel automatisch anpassen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ECHO_CANCELLATION</source>
        <translation>Echounterdrückung</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_RESTART_SPEAKER</source>
        <translation>Lautsprecher neu starten</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_VIDEO_PREFERENCES</source>
        <translation>Video-Einstellungen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_QUALITY</source>
        <translation>Beste Qualität (empfohlen)</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_SPEED</source>
        <translation>Beste Bildrate</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_RESOLUTION</source>
        <translation>Beste Auflösung</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_LIMITED_BANDWIDTH</source>
        <translation>Begrenzte Bandbreite</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_ADVANCED</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_CURRENT_LANGUAGE</source>
        <translation>Aktuelle Sprache</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_SHOW_PARTICIPANT_NAME</source>
        <translation>Teilnehmernamen anzeigen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_PLAY_TONE</source>
        <translation>Ton beim Beitreten/Verlassen von Teilnehmern</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_START_WITH_WINDOWS</source>
        <translation>NabroDesktop bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_FULL_SCREEN</source>
        <translation>Konferenz im Vollbild starten</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_AUTO_ANSWER</source>
        <translation>Automatisch annehmen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_RING_TONE_DEVICE</source>
        <translation>Klingelgerät</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_ALWAYS_ADD_PIN</source>
        <translation>Meinen Besprechungen immer eine PIN hinzufügen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CREATE_SCHEDULED_ROOM_SETTING</source>
        <translation>Für jede Einladung wird ein neuer Raum erstellt</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_PERSONAL_MEETING_ROOM_SETTING</source>
        <translation>Ihr persönlicher Nabro-Raum wird für jede Einladung verwendet</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_SCHEDULE_MEETING_SETTINGS_TITLE</source>
        <translation>Wählen Sie den Raum für jede Einladung</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_CHECK_UPDATES</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ENABLE_PATENT_2</source>
        <translation>Weitere Informationen finden Sie in den Patenthinweisen.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_CONFIGURE_AUDIO_DEVICES</source>
        <translation>Audiogeräte konfigurieren</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_SPEAKER</source>
        <translation>Lautsprecher</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_MICROPHONE</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_CANCEL</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_APPLY</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_SAVE</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>APP_STRINGS_UND_UNDO_BUTTON</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_STATUS</source>
        <translation>Status (de)</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_NETWORK</source>
        <translation>Netzwerk</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_VIDEO</source>
        <translation>Video (de)</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_OPTIONS</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_ABOUT</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE</source>
        <translation>Standard-Systemgerät</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_RECOMMENDED</source>
        <translation>(Empfohlen)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ADSD_RECOMMENDATION</source>
        <translation>%s ist ein empfohlenes Audiogerät.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ADSD_ALLOW_SELECTION_CHANGE</source>
        <translation>Auswahl ändern?</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_NOT_IN_CONFERENCE</source>
        <translation>Nicht in einer Konferenz</translation>
    </message>
</context>
</TS>
