// The Templates tab in a real browser against the headless application: a template is
// created in the Template Manager, starred and deleted; the library is checked through the
// native commands after each step.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useSession, until } from './session.mjs';
import { openSignedIn } from './sign_in.mjs';

const session = useSession();
const call = (...args) => session.call(...args);

test('a template is created in the manager, starred and deleted from the Templates tab', async () => {
  const page = await openSignedIn(session.browser, session.app);
  await page.getByTestId('nav-settings').click();
  await page.getByTestId('tab-templates').click();
  const list = page.getByTestId('template-list');
  await list.waitFor();
  const builtIns = await call('template_list_all');
  assert.equal(builtIns.length, 6);
  // Built-ins offer no delete for a user who is not a developer.
  const firstRow = list.locator(`[data-template-id="${builtIns[0].id}"]`);
  assert.equal(await firstRow.getByRole('button', { name: 'Delete' }).count(), 0);

  await page.getByTestId('new-template').click();
  const manager = page.getByTestId('template-manager');
  const save = manager.getByTestId('save-template');
  await manager.getByTestId('template-name').fill('Design Review!');
  await manager.getByTestId('template-description').fill('For design critiques');
  assert.equal(await save.isDisabled(), true, 'no section yet');
  await manager.getByTestId('add-section').click();
  const section = manager.getByTestId('template-section');
  await section.getByLabel('Section title').fill('Decisions');
  assert.equal(await save.isDisabled(), true, 'no instruction yet');
  await section.getByLabel('Instructions').fill('List each decision with its owner');
  await section.getByRole('radio', { name: 'Table' }).click();
  await section.getByLabel('Table columns (e.g., | Owner | Task | Due |)').fill('| Owner | Decision |');
  await save.click();
  await page.getByText('Template "Design Review!" created successfully!').waitFor();

  const created = await call('template_get', { templateId: 'custom_design_review' });
  assert.equal(created.name, 'Design Review!');
  assert.deepEqual(
    created.sections.map(({ title, instruction, format, itemFormat }) => ({
      title,
      instruction,
      format,
      itemFormat,
    })),
    [
      {
        title: 'Decisions',
        instruction: 'List each decision with its owner',
        format: 'table',
        itemFormat: '| Owner | Decision |',
      },
    ],
  );
  await manager.getByRole('button', { name: 'Close' }).click();
  await manager.waitFor({ state: 'detached' });

  const row = list.locator('[data-template-id="custom_design_review"]');
  await row.getByText('Custom').waitFor();
  await row.getByRole('button', { name: 'Add to favorites' }).click();
  await page.getByText('Added to favorites').waitFor();
  const starred = await until(async () => {
    const all = await call('template_list_all');
    return all[0].id === 'custom_design_review' && all[0].isFavorite && all;
  }, 'the starred template at the top of the library');
  assert.equal(starred.length, 7);
  await list.locator('[data-template-id]').first().getByText('Design Review!').waitFor();

  await row.getByRole('button', { name: 'Delete' }).click();
  const confirm = page.getByTestId('confirm-dialog');
  await confirm
    .getByText('Are you sure you want to delete "Design Review!"? This action cannot be undone.')
    .waitFor();
  await confirm.getByTestId('confirm-action').click();
  await page.getByText('Template deleted').waitFor();
  await row.waitFor({ state: 'detached' });
  const left = await call('template_list_all');
  assert.deepEqual(
    left.map((entry) => entry.id).sort(),
    builtIns.map((entry) => entry.id).sort(),
  );
  await page.context().close();
});
