"""The static descriptors the schema-driven parser reads (RuxXsdParser.h), with the callbacks
through which it builds records: each content particle becomes a RuxXsdElementDef whose store
callback hands the parsed value to the owner's setter, each attribute a RuxXsdAttrDef whose set
callback converts the text and stores it."""

from .model import ChoiceP, GroupP, Seq, c_string, cap
from .naming import names_of

XML2C = {'string': 'RuxStringConvXml2C', 'int': 'RuxIntConvXml2C', 'uint': 'RuxUintConvXml2C',
         'uint16': 'RuxUint16ConvXml2C', 'int64': 'RuxInt64ConvXml2C',
         'uint64': 'RuxUint64ConvXml2C', 'bool': 'RuxBoolConvXml2C'}
USES = {'required': 'RUX_XSD_USE_REQUIRED', 'optional': 'RUX_XSD_USE_OPTIONAL',
        'unparsed': 'RUX_XSD_USE_UNPARSED'}


def declare_type(t, out):
    out('extern const RuxXsdTypeDef %s;' % t.typedef)


def define_enum(e, out):
    """The converter record through which the parser reads text of the enumeration."""
    n, E = names_of(e), e.cname
    out('namespace')
    out('{')
    out('bool Validate%s(const void*, const void* value)' % E)
    out('{')
    out('    return %sValidate(static_cast<const %s*>(value));' % (E, E))
    out('}')
    out('void Xml2C%s(void* value, const RuxString* text)' % E)
    out('{')
    out('    %s%s(static_cast<%s*>(value), text);' % (E, n.enum_parse, E))
    out('}')
    out('void* Construct%s(void* value, RuxAllocator*)' % E)
    out('{')
    out('    return %sConstructDefault(static_cast<%s*>(value));' % (E, E))
    out('}')
    out('const RuxXsdConverter k%sConverter = {%s, Validate%s, Xml2C%s, Construct%s};' %
        (E, c_string(E), E, E, E))
    out('}  // namespace')
    out('const RuxXsdTypeDef %s = {.name = %s, .converter = &k%sConverter};' %
        (e.typedef, c_string(E), E))


def define_record(r, out):
    RecordDescriptors(r, out).run()


def root_element(name, r, number):
    """The element definition of a document's root."""
    return ('{.kind = RUX_XSD_KIND_ELEMENT, .name = %s, .minOccurs = 1, .maxOccurs = 1, '
            '.number = %d, .type = &%s, .new_ = RuxXsdNew<%s>, .delete_ = RuxXsdDelete<%s>}' %
            (c_string(name), number, r.typedef, r.cname, r.cname))


def callback(signature, body):
    return '%s\n{\n%s\n}' % (signature, body)


class RecordDescriptors:
    """The type definition of one record. Callbacks and particle arrays are collected while the
    content is walked and written before the definition that refers to them."""

    def __init__(self, record, out):
        self.record, self.out = record, out
        self.arrays = []
        self.callbacks = []

    def run(self):
        r, out, R = self.record, self.out, self.record.cname
        content = None
        if r.particle is not None:
            content = 'k%sContent' % R
            initializer = self.particle(r, r.particle)
            self.arrays.append('const RuxXsdElementDef %s = %s;' % (content, initializer))
        base = None
        if r.base or r.text:
            base = 'k%sBase' % R
            self.arrays.append('const RuxXsdElementDef %s = %s;' % (base, self.base_particle()))
        attrs = None
        effective = r.effective_attrs()
        if effective:
            attrs = 'k%sAttributes' % R
            entries = [self.attr_def(path, a) for path, a in effective]
            self.add_array('RuxXsdAttrDef', attrs, entries)
        out('namespace')
        out('{')
        for text in self.callbacks + self.arrays:
            out(text)
        out('}  // namespace')
        fields = ['.name = %s' % c_string(R)]
        if base:
            fields.append('.extensionBase = &%s' % base)
        if content:
            kind = 'choiceContent' if isinstance(r.particle, ChoiceP) else 'sequenceContent'
            fields.append('.%s = &%s' % (kind, content))
        if attrs:
            fields.append('.attributeCount = %d' % len(effective))
            fields.append('.attributes = %s' % attrs)
        out('const RuxXsdTypeDef %s = {%s};' % (r.typedef, ', '.join(fields)))

    def add_array(self, item_type, name, entries):
        self.arrays.append('const %s %s[] = {\n    %s,\n};' % (item_type, name,
                                                             ',\n    '.join(entries)))

    def array_name(self):
        return 'kParticles%d' % self.out.next_number()

    # ---- Element content ----

    def particle(self, owner, p):
        """The initializer of one particle of owner's content."""
        lenient = getattr(owner, 'lenient', False)
        if isinstance(p, Seq):
            children = self.child_array(owner, p.children)
            return self.element_def('RUX_XSD_KIND_SEQUENCE', '""', 0 if lenient else p.min, p.max,
                                    children=children)
        member = p.member
        if isinstance(p, GroupP):
            group = member.vtype
            children = self.child_array(group, group.particle.children)
            return self.element_def('RUX_XSD_KIND_GROUP', '""', 0 if lenient else member.min,
                                    member.max,
                                    children=children, callbacks=self.store(owner, member))
        if isinstance(p, ChoiceP):
            choice = member.vtype
            alts = [self.member_def(alt, self.store(choice, alt)) for alt in choice.alts]
            name = self.array_name()
            self.add_array('RuxXsdElementDef', name, alts)
            return self.element_def('RUX_XSD_KIND_CHOICE', '""', member.min, member.max,
                                    children=(len(alts), name),
                                    callbacks=self.store(owner, member))
        return self.member_def(member, self.store(owner, member), lenient)

    def child_array(self, owner, children):
        entries = [self.particle(owner, c) for c in children]
        name = self.array_name()
        if not entries:
            return (0, 'nullptr')
        self.add_array('RuxXsdElementDef', name, entries)
        return (len(entries), name)

    def member_def(self, m, callbacks, lenient=False):
        alias = None
        if m.alias:
            alias = 'kAlias%d' % self.out.next_number()
            self.arrays.append('const char* const %s[] = {%s, nullptr};' %
                               (alias, c_string(m.alias)))
        return self.element_def('RUX_XSD_KIND_ELEMENT', c_string(m.name),
                                0 if lenient else m.min, m.max, raw=m.kind == 'raw', typedef='&' + m.typedef, alias=alias,
                                callbacks=callbacks)

    def element_def(self, kind, name, low, high, raw=False, typedef=None, alias=None,
                    children=None, callbacks=None):
        fields = ['.kind = %s' % kind, '.name = %s' % name, '.minOccurs = %d' % low,
                  '.maxOccurs = %s' % ('RUX_XSD_UNBOUNDED' if high is None else high),
                  '.number = %d' % self.out.next_number()]
        if raw:
            fields.append('.raw = 1')
        if typedef:
            fields.append('.type = %s' % typedef)
        if alias:
            fields.append('.alias = %s' % alias)
        if children:
            fields.append('.childCount = %d' % children[0])
            fields.append('.children = %s' % children[1])
        if callbacks:
            fields += callbacks
        return '{%s}' % ', '.join(fields)

    def store(self, owner, m):
        """new, store and delete of member m of owner (a record or choice), and the item callbacks
        when it repeats; store hands the parsed value to owner's setter of m."""
        T, setter, ctype = owner.cname, names_of(owner).set(m), m.ctype
        fn = 'Store%d' % self.out.next_number()
        if m.by_value and not m.optional and owner.kind == 'record':
            # The setters of required numbers return nothing.
            body = ('    %s%s(static_cast<%s*>(parent), *static_cast<const %s*>(child));\n'
                    '    return 1;' % (T, setter, T, ctype))
        else:
            arg = '%sstatic_cast<const %s*>(child)' % ('*' if m.by_value else '', ctype)
            body = '    return %s%s(static_cast<%s*>(parent), %s) ? 1 : 0;' % (T, setter, T, arg)
        self.callbacks.append(callback('int %s(void* parent, void* child)' % fn, body))
        callbacks = ['.new_ = RuxXsdNew<%s>' % ctype, '.store = %s' % fn]
        if m.repeated:
            item = m.item_ctype
            callbacks += ['.newItem = RuxXsdNew<%s>' % item, '.delete_ = RuxXsdDelete<%s>' % ctype,
                          '.addItem = RuxXsdAddItem<%s>' % ctype,
                          '.deleteItem = RuxXsdDelete<%s>' % item]
        else:
            callbacks.append('.delete_ = RuxXsdDelete<%s>' % ctype)
        return callbacks

    def base_particle(self):
        """The extension particle: the simple content, or the base part (stored without touching
        the attributes, which the record's own attribute definitions set)."""
        r = self.record
        fn = 'StoreBase%d' % self.out.next_number()
        if r.text:
            ctype, setter = r.text.ctype, names_of(r).set(r.text)
            if r.text.by_value:
                body = ('    %s%s(static_cast<%s*>(parent), *static_cast<const %s*>(child));\n'
                        '    return 1;' % (r.cname, setter, r.cname, ctype))
            else:
                body = ('    return %s%s(static_cast<%s*>(parent), static_cast<const %s*>(child)) '
                        '? 1 : 0;' % (r.cname, setter, r.cname, ctype))
            typedef = '&' + r.text.vtype.typedef
        else:
            ctype = r.base.cname
            body = ('    return %sSet%sContent(static_cast<%s*>(parent), static_cast<const %s*>'
                    '(child)) ? 1 : 0;' % (r.cname, cap(r.base_name), r.cname, ctype))
            typedef = '&' + r.base.typedef
        self.callbacks.append(callback('int %s(void* parent, void* child)' % fn, body))
        return self.element_def('RUX_XSD_KIND_EXTENSION', '""', 1, 1, typedef=typedef,
                                callbacks=['.new_ = RuxXsdNew<%s>' % ctype, '.store = %s' % fn,
                                           '.delete_ = RuxXsdDelete<%s>' % ctype])

    # ---- Attributes ----

    def attr_def(self, path, a):
        r = self.record
        fn = 'SetAttribute%d' % self.out.next_number()
        setter = '%s%s' % (r.cname, names_of(r).set(a))
        target = 'static_cast<%s*>(target)' % r.cname
        if path:
            # An inherited attribute: the setter of the record that declares it.
            owner = [rec for p, rec in r.ancestors() if p + '.' == path][0]
            setter = '%s%s' % (owner.cname, names_of(owner).set(a))
            target = '&static_cast<%s*>(target)->%s' % (r.cname, path.rstrip('.'))
        if a.is_text:
            body = '    return %s(%s, text) ? 1 : 0;' % (setter, target)
        else:
            if a.vtype.kind == 'enum':
                convert = '%s%s(&value, text);' % (a.vtype.cname, names_of(a.vtype).enum_parse)
            else:
                convert = '%s(&value, text);' % XML2C[a.vtype.category]
            lines = ['    %s value;' % a.ctype,
                     '    RuxXsdValueConstructDefault(&value, nullptr);',
                     '    ' + convert]
            if a.optional:
                lines.append('    return %s(%s, value) ? 1 : 0;' % (setter, target))
            else:
                lines += ['    %s(%s, value);' % (setter, target), '    return 1;']
            body = '\n'.join(lines)
        self.callbacks.append(callback(
            'int %s(void* target, const RuxString* text, RuxAllocator*)' % fn, body))
        typedef = 'RuxXsdTypeAnyType' if a.use == 'unparsed' else a.vtype.typedef
        fields = ['.name = %s' % c_string(a.name), '.type = &%s' % typedef,
                  '.use = %s' % USES[a.use]]
        if a.default is not None:
            fields += ['.hasDefault = 1', '.defaultText = %s' % c_string(a.default)]
        fields += ['.number = %d' % self.out.next_number(), '.set = %s' % fn]
        return '{%s}' % ', '.join(fields)
