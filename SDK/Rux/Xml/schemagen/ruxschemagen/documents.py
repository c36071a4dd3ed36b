"""The document interface of each global element (schema, parse, destroy, write, version check)
and the vocabulary's counted initialisation."""

from . import descriptors, families
from .model import bit, c_string, field, presence
from .naming import Names, names_of


def declare(schema, name, record, version, out):
    n, R = Names(schema.style, schema.names), record.cname
    out('// Document "%s": parse, destroy, write.' % name)
    out('const RuxXsdSchema* %sGetSchema(void);' % R)
    out('// A new record from the allocator, or null when the text does not parse (or a pointer is null).')
    out('%s* %s%s(const char* text, size_t length, RuxAllocator* allocator);' %
        (R, R, n.doc_buffer))
    out('%s* %s%s(const char* text, RuxAllocator* allocator);' % (R, R, n.doc_cstr))
    out('// Destructs the record and gives its storage back to the allocator it keeps.')
    out('void %s%s(%s* record);' % (R, n.doc_destroy, R))
    out('bool %s%s(const %s* record, bool withNamespace, bool compact, RuxString* output);' %
        (R, n.doc_write, R))
    if version is not None:
        _, attr = record.version_attr()
        out('%s %s%s(void);' % (attr.ctype, R, n.version))
        out('bool %s%s(const %s* record);' % (R, n.has_version, R))
    families.declare_document(schema, record, version, out)


def define(schema, name, r, version, out):
    n, R = Names(schema.style, schema.names), r.cname
    number = out.next_number()
    out('namespace')
    out('{')
    out('const RuxXsdElementDef kRoot%d = %s;' %
        (number, descriptors.root_element(name, r, number)))
    out('const RuxXsdSchema kSchema%d = {&kRoot%d};' % (number, number))
    out('}  // namespace')
    out('const RuxXsdSchema* %sGetSchema(void)' % R)
    out('{')
    out('    return &kSchema%d;' % number)
    out('}')
    out('%s* %s%s(const char* text, size_t length, RuxAllocator* allocator)' % (R, R, n.doc_buffer))
    out('{')
    out('    return static_cast<%s*>(RuxXsdParseBuffer(text, length, &kSchema%d, allocator));' %
        (R, number))
    out('}')
    out('%s* %s%s(const char* text, RuxAllocator* allocator)' % (R, R, n.doc_cstr))
    out('{')
    out('    return static_cast<%s*>(RuxXsdParseCStr(text, &kSchema%d, allocator));' % (R, number))
    out('}')
    out('void %s%s(%s* record)' % (R, n.doc_destroy, R))
    out('{')
    out('    if (!record)')
    out('        return;')
    out('    RuxAllocator* allocator = record->allocator_;')
    out('    %sDestruct(record);' % R)
    out('    RuxAllocatorDeallocate(allocator, record, sizeof *record);')
    out('}')
    # The namespace form needs both a prefix and a namespace to name.
    qualified = schema.prefix and schema.tns
    prefix = c_string(schema.prefix) if qualified else 'nullptr'
    ns = c_string(schema.tns) if qualified else 'nullptr'
    out('bool %s%s(const %s* record, bool withNamespace, bool compact, RuxString* output)' %
        (R, n.doc_write, R))
    out('{')
    # The record's writer bears the name of the vocabulary that declares its type.
    out('    return record && output &&')
    out('           %s%s(record, %s, withNamespace ? %s : nullptr,' %
        (R, names_of(r).writer, c_string(name), prefix))
    out('                  withNamespace ? %s : nullptr, compact, output);' % ns)
    out('}')
    if version is not None:
        define_version(r, n, version, out)


def define_version(r, n, version, out):
    R = r.cname
    path, attr = r.version_attr()
    path = path.rstrip('.')
    out('%s %s%s(void)' % (attr.ctype, R, n.version))
    out('{')
    out('    return %s;' % version)
    out('}')
    out('bool %s%s(const %s* record)' % (R, n.has_version, R))
    out('{')
    cond = ['record']
    if attr.optional:
        cond.append('(record->%s & %s)' % (presence(attr, path), bit(attr)))
    cond.append('record->%s == %s' % (field(attr, path), version))
    out('    return %s;' % ' && '.join(cond))
    out('}')


def declare_init(schema, out):
    out('// Counted initialisation of the vocabulary: the runtime, the XML module and the')
    out('// vocabularies whose types it includes.')
    out('bool %sInitialize(void);' % schema.init)
    out('void %sUninitialize(void);' % schema.init)


def define_init(schema, out):
    entries = ['{RuxUtilsInitialize, RuxUtilsUninitialize}', '{RuxOsInitialize, RuxOsUninitialize}',
               '{RuxXmlInitialize, RuxXmlUninitialize}']
    for imported in schema.imports.values():
        if imported.init:
            entries.append('{%sInitialize, %sUninitialize}' % (imported.init, imported.init))
    out('namespace')
    out('{')
    out('int32_t g_initCount = 0;')
    out('const RuxInitTable kInitTable[] = {%s};' % ', '.join(entries))
    out('}  // namespace')
    out('bool %sInitialize(void)' % schema.init)
    out('{')
    out('    return RuxInitTableInitializeEx(kInitTable, &g_initCount);')
    out('}')
    out('void %sUninitialize(void)' % schema.init)
    out('{')
    out('    RuxInitTableUninitializeEx(kInitTable, &g_initCount);')
    out('}')
