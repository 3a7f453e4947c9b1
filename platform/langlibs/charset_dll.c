/* charset.dll: present because the installation's gettext set holds it and
 * translation is switched on only when all four libraries load; nothing is
 * looked up in it. */
static const char kName[] __attribute__((used)) = "charset.dll";
