// The user record of the account service's JSON:API documents.
export interface AccountUser {
  id: string;
  uniqueId: string;
  email: string;
  name: string;
  username: string;
  roleId: string;
  confirmedAt?: string;
  provider: string;
  uid: string;
  status: string;
  createdAt: string;
  updatedAt: string;
  lastSignInAt: string;
  role?: Record<string, unknown>;
  avatar?: Record<string, unknown>;
  profile?: { payload?: unknown } & Record<string, unknown>;
}

export interface Resource {
  id?: string | number;
  type?: string;
  attributes?: Record<string, unknown>;
  relationships?: Record<string, { data?: { id?: string | number; type?: string } | null }>;
}

export interface Document {
  data?: Resource | Resource[] | null;
  included?: Resource[];
  meta?: Record<string, unknown>;
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return '';
}

function optionalText(value: unknown): string | undefined {
  const t = text(value);
  return t === '' ? undefined : t;
}

// The included resource a relationship points at, as attributes with its id.
function related(
  resource: Resource,
  name: string,
  included: readonly Resource[],
): Record<string, unknown> | undefined {
  const link = resource.relationships?.[name]?.data;
  if (!link) return undefined;
  const found = included.find((r) => r.type === link.type && String(r.id) === String(link.id));
  return found ? { id: text(found.id), ...(found.attributes ?? {}) } : undefined;
}

export function parseUser(document: Document): AccountUser {
  const data = Array.isArray(document.data) ? document.data[0] : document.data;
  if (!data) throw new Error('account service: the answer holds no user');
  const a = data.attributes ?? {};
  const included = document.included ?? [];
  const email = text(a['email']);
  const user: AccountUser = {
    id: text(data.id),
    uniqueId: text(a['unique_id']),
    email,
    name: text(a['name']),
    username: text(a['username']),
    roleId: text(a['role_id']),
    confirmedAt: optionalText(a['confirmed_at']),
    provider: optionalText(a['provider']) ?? 'email',
    uid: optionalText(a['uid']) ?? email,
    status: optionalText(a['status']) ?? 'active',
    createdAt: text(a['created_at']),
    updatedAt: text(a['updated_at']),
    lastSignInAt: text(a['last_sign_in_at']),
  };
  const role = related(data, 'role', included);
  const avatar = related(data, 'user_avatar', included) ?? related(data, 'avatar', included);
  const profile = related(data, 'user_profile', included) ?? related(data, 'profile', included);
  if (role) user.role = role;
  if (avatar) user.avatar = avatar;
  if (profile) user.profile = profile;
  return user;
}

// A stored record read back (from `auth.json`): the fields that are texts, or null.
export function userFromStored(value: unknown): AccountUser | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record['email'] !== 'string' || typeof record['id'] !== 'string') return null;
  return record as unknown as AccountUser;
}
